#include "pullable_medium.h"

#include "mount_info.h"
#include "posix_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace tarvimo {

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t fuseSuperMagic = 0x65735546;

// Device-mapper over RAID over partitions is three levels deep; a table that links in a circle
// ends here instead of looping.
constexpr int deepestStack = 8;

// The first line of a small sysfs file; empty when it cannot be read.
std::string firstLine(const fs::path& path)
{
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return {};
    }
    unsigned char text[64];
    const ssize_t size = readOnce(file.get(), text, sizeof text);
    if (size <= 0) {
        return {};
    }
    const std::string_view read(reinterpret_cast<const char*>(text), std::size_t(size));
    return std::string(read.substr(0, read.find('\n')));
}

bool allDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](unsigned char c) { return std::isdigit(c) != 0; });
}

// A USB host controller's root hub is the folder usbN on the device's path; every disk behind
// it, card readers and SSDs that call themselves fixed included, comes out with a pull.
bool onUsbBus(const fs::path& devicePath)
{
    for (const fs::path& component : devicePath) {
        const std::string name = component.string();
        if (name.starts_with("usb") && allDigits(std::string_view(name).substr(3))) {
            return true;
        }
    }
    return false;
}

// node: the resolved sysfs folder of a block device.
bool pullableNode(const fs::path& node, int depth)
{
    if (depth > deepestStack) {
        return false;
    }
    std::error_code error;
    const fs::path disk = fs::exists(node / "partition", error) ? node.parent_path() : node;
    if (firstLine(disk / "removable") == "1" || onUsbBus(disk)) {
        return true;
    }
    // Cards in a reader on the mainboard's MMC/SD host; soldered eMMC counts too, which only
    // costs it the speed the syncing takes.
    if (disk.filename().string().starts_with("mmcblk")) {
        return true;
    }
    // Device-mapper (LUKS, LVM) and md RAID list the devices they stand on. A loop device's
    // backing file is not followed: an image on a stick is too rare to judge.
    for (fs::directory_iterator entry(disk / "slaves", error), end; !error && entry != end;
         entry.increment(error)) {
        const fs::path under = fs::canonical(entry->path(), error);
        if (!error && pullableNode(under, depth + 1)) {
            return true;
        }
        error.clear();
    }
    return false;
}

bool pullableBlockDevice(dev_t device, const SystemTables& tables)
{
    const fs::path link = fs::path(tables.sysDevBlock) /
                          (std::to_string(major(device)) + ":" + std::to_string(minor(device)));
    std::error_code error;
    const fs::path node = fs::canonical(link, error);
    return !error && pullableNode(node, 0);
}

// The block device the mount of device names as its source, when that is a device node under
// tables.devices: btrfs and overlay give their files a device number of their own, major 0.
// Network shares name a server there ("host:/path", "//host/share"), tmpfs and proc a word, and
// stay without one: a share is not pulled with a cable, and its syncing is the server's.
std::optional<dev_t> mountedBlockDevice(dev_t device, const SystemTables& tables)
{
    const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    for (const MountInfoEntry& mount : readMountInfo(tables.mountInfo)) {
        if (mount.device != wanted || !mount.source.starts_with("/dev/")) {
            continue;
        }
        const std::string node = tables.devices + mount.source.substr(4);
        struct stat info {};
        if (::stat(node.c_str(), &info) == 0 && S_ISBLK(info.st_mode)) {
            return info.st_rdev;
        }
    }
    return std::nullopt;
}

} // namespace

bool pullableVolume(std::int64_t fileSystemType, dev_t device, const SystemTables& tables)
{
    try {
        if (fileSystemType == fuseSuperMagic) {
            return true;
        }
        if (major(device) != 0) {
            return pullableBlockDevice(device, tables);
        }
        const std::optional<dev_t> mounted = mountedBlockDevice(device, tables);
        return mounted && major(*mounted) != 0 && pullableBlockDevice(*mounted, tables);
    } catch (...) {
        // Out of memory while reading the tables: most disks are inside the computer.
        return false;
    }
}

bool onPullableMedium(int folderFd, const SystemTables& tables)
{
    struct statfs volume {};
    struct stat info {};
    if (::fstatfs(folderFd, &volume) != 0 || ::fstat(folderFd, &info) != 0) {
        return false;
    }
    return pullableVolume(std::int64_t(volume.f_type), info.st_dev, tables);
}

} // namespace tarvimo
