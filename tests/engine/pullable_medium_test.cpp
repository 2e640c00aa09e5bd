/*
 * Checks the verdict on whether a volume can be pulled out, first against made-up tables and then
 * against this system's own. SystemTree lays out three things under one temporary folder:
 * sysfs-style device folders, each reached from sys/dev/block through a MAJ:MIN link; a dev folder
 * of block nodes and links; and a mountinfo file. tables() hands these three places to
 * pullableVolume together with a file system type and a device number. Cases whose device has
 * major 0 carry a number that only the mountinfo lines hold, and those lines name their sources
 * under dev.
 */
#include "pullable_medium.h"
#include "test_files.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

namespace tarvimo {
namespace {

namespace fs = std::filesystem;

using testing::TempFolder;
using testing::writeFile;

// What fstatfs says of the file systems the cases put on their devices.
constexpr std::int64_t ext4Type = 0xEF53;
constexpr std::int64_t vfatType = 0x4d44;
constexpr std::int64_t exfatType = 0x2011BAB0;
constexpr std::int64_t ntfs3Type = 0x7366746e;
constexpr std::int64_t btrfsType = 0x9123683E;
constexpr std::int64_t overlayType = 0x794c7630;
constexpr std::int64_t tmpfsType = 0x01021994;
constexpr std::int64_t nfsType = 0x6969;
constexpr std::int64_t fuseType = 0x65735546;

// A system's block devices and mounts, shaped as sysfs and mountinfo shape them, under a
// temporary folder: devices are folders under sys/devices, each reached from
// sys/dev/block/MAJ:MIN through a relative link, partitions are folders inside their disk.
class SystemTree {
public:
    // The paths go in the order SystemTables takes them, as the no-tables test also shows:
    // block-number links, then the mountinfo file, then the device-node folder.
    SystemTables tables() const
    {
        return {root_ / "sys/dev/block", root_ / "mountinfo", root_ / "dev"};
    }

    // A disk at sys/devices/path, its removable file saying removable.
    fs::path disk(const std::string& path, dev_t number, bool removable)
    {
        const fs::path folder = root_.path() / "sys/devices" / path;
        fs::create_directories(folder);
        // Written with a trailing newline, as sysfs gives it. This flag alone does not decide the
        // verdict: a USB SSD that says 0 is expected to be pullable.
        writeFile(folder / "removable", removable ? "1\n" : "0\n");
        number_(folder, number);
        return folder;
    }

    fs::path partition(const fs::path& disk, const std::string& name, dev_t number)
    {
        // Nested inside its disk's folder, with a partition file and no removable file of its own,
        // as sysfs lays partitions out.
        const fs::path folder = disk / name;
        fs::create_directories(folder);
        writeFile(folder / "partition", "1\n");
        number_(folder, number);
        return folder;
    }

    // A device-mapper or RAID device standing on the devices under.
    fs::path stacked(const std::string& name, dev_t number, std::initializer_list<fs::path> under)
    {
        // Stacked devices sit under virtual/block with removable 0, off every bus. What they stand
        // on is recorded only in slaves, one relative link per device, named by the device's last
        // path component.
        const fs::path folder = disk("virtual/block/" + name, number, false);
        fs::create_directories(folder / "slaves");
        for (const fs::path& device : under) {
            relativeLink(folder / "slaves" / device.filename(), device);
        }
        return folder;
    }

    // A device node under dev/ (a block special file, as root may make anywhere).
    void node(const std::string& path, dev_t number)
    {
        const fs::path file = root_.path() / "dev" / path;
        fs::create_directories(file.parent_path());
        // Making a block special file needs the right to do so. A refusal throws with the path and
        // the errno text, so the test fails at once instead of judging against a dev folder that
        // is missing a node.
        if (::mknod(file.c_str(), S_IFBLK | 0600, number) != 0) {
            throw std::runtime_error("mknod " + file.string() + ": " + std::strerror(errno));
        }
    }

    void nodeLink(const std::string& path, const std::string& target)
    {
        const fs::path file = root_.path() / "dev" / path;
        fs::create_directories(file.parent_path());
        // The link is relative, so following dev/disk/by-label/My Stick stays inside the temporary
        // tree and reaches dev/sdc2.
        relativeLink(file, root_.path() / "dev" / target);
    }

    void mountInfo(const std::string& text) { writeFile(root_ / "mountinfo", text); }

    const fs::path& root() const { return root_.path(); }

private:
    static void relativeLink(const fs::path& link, const fs::path& target)
    {
        // Relative to the link's own folder, so each link resolves inside the temporary tree
        // wherever that tree lies. On POSIX a directory symlink is an ordinary symlink, so this
        // also serves for the node links.
        fs::create_directory_symlink(target.lexically_relative(link.parent_path()), link);
    }

    void number_(const fs::path& folder, dev_t number)
    {
        const fs::path links = root_.path() / "sys/dev/block";
        fs::create_directories(links);
        // Named in decimal: makedev(8, 17) gets sys/dev/block/8:17, which points at the sdb1
        // folder.
        relativeLink(links / (std::to_string(major(number)) + ":" + std::to_string(minor(number))),
                     folder);
    }

    TempFolder root_;
};

// fileSystemType and device are what the folder's volume reports, and pullable is the verdict
// expected for them.
struct Case {
    const char* what;
    std::int64_t fileSystemType;
    dev_t device;
    bool pullable;
};

TEST(PullableVolume, JudgesEachKindOfMedium)
{
    SystemTree system;
    const std::string pci = "pci0000:00/";

    const fs::path stick =
        system.disk(pci + "0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb",
                    makedev(8, 16), true);
    system.partition(stick, "sdb1", makedev(8, 17));
    // Says it is fixed, yet sits under usb4 and is expected to be pullable. The zip drive below is
    // the reverse case: it is on an ata bus but says it is removable.
    const fs::path usbSsd =
        system.disk(pci + "0000:00:14.0/usb4/4-2/4-2:1.0/host7/target7:0:0/7:0:0:0/block/sdc",
                    makedev(8, 32), false);
    const fs::path usbSsdPart = system.partition(usbSsd, "sdc2", makedev(8, 34));
    const fs::path zipDrive = system.disk(
        pci + "0000:00:1f.2/ata4/host3/target3:0:0/3:0:0:0/block/sde", makedev(8, 64), true);
    system.partition(zipDrive, "sde1", makedev(8, 65));
    const fs::path sdCard = system.disk(pci + "0000:00:14.5/mmc_host/mmc0/mmc0:aaaa/block/mmcblk0",
                                        makedev(179, 0), false);
    system.partition(sdCard, "mmcblk0p1", makedev(179, 1));
    const fs::path cardReader =
        system.disk(pci + "0000:00:14.0/usb1/1-3/1-3:1.0/host8/target8:0:0/8:0:0:1/block/sdd",
                    makedev(8, 48), false);
    system.partition(cardReader, "sdd1", makedev(8, 49));
    const fs::path nvme =
        system.disk(pci + "0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1", makedev(259, 0), false);
    const fs::path nvmePart = system.partition(nvme, "nvme0n1p2", makedev(259, 2));
    const fs::path virtio =
        system.disk(pci + "0000:00:05.0/virtio2/block/vda", makedev(254, 0), false);
    system.partition(virtio, "vda1", makedev(254, 1));
    const fs::path sata = system.disk(pci + "0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda",
                                      makedev(8, 0), false);
    const fs::path sataPart = system.partition(sata, "sda2", makedev(8, 2));
    // A host controller's own name holds "usb" without being a bus's root hub.
    system.disk(pci + "0000:00:14.0/usbmisc/block/sdf", makedev(8, 80), false);

    // dm-2 stands on dm-0, which stands on the USB SSD's partition, so its expected true verdict
    // lies two levels of slaves down. md0 stands on one SATA and one USB partition and is expected
    // to be pullable.
    const fs::path luksOnUsb = system.stacked("dm-0", makedev(253, 0), {usbSsdPart});
    const fs::path luksOnNvme = system.stacked("dm-1", makedev(253, 1), {nvmePart});
    system.stacked("dm-2", makedev(253, 2), {luksOnUsb});
    system.stacked("md0", makedev(9, 0), {sataPart, usbSsdPart});
    // Tables that link in a circle.
    const fs::path circleA = system.disk("virtual/block/dm-3", makedev(253, 3), false);
    const fs::path circleB = system.stacked("dm-4", makedev(253, 4), {circleA});
    fs::create_directories(circleA / "slaves");
    fs::create_directory_symlink(circleB.lexically_relative(circleA / "slaves"),
                                 circleA / "slaves/dm-4");

    system.node("sdc2", makedev(8, 34));
    system.node("nvme0n1p2", makedev(259, 2));
    system.nodeLink("disk/by-label/My Stick", "sdc2");
    // Each line holds mount ID, parent ID, MAJ:MIN, root, mount point, options, any optional
    // fields, a lone "-", then type, source and super options. The mounts numbered 90 and 91
    // differ in how many optional fields they carry, \040 is mountinfo's escape for a space, and
    // the last line stops before the "-".
    system.mountInfo(
        "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
        "90 28 0:45 /@home /home rw,relatime shared:1 - btrfs /dev/sdc2 rw,space_cache=v2\n"
        "91 28 0:46 / /srv rw,relatime shared:2 master:3 - btrfs /dev/nvme0n1p2 rw\n"
        "92 28 0:47 / /media/My\\040Stick rw - btrfs /dev/disk/by-label/My\\040Stick rw\n"
        "93 28 0:48 / /var/lib/docker/overlay2/merged rw - overlay overlay rw,lowerdir=/a\n"
        "94 28 0:49 / /tmp rw,nosuid - tmpfs tmpfs rw\n"
        "95 28 0:50 / /mnt/share rw - nfs4 server:/export rw\n"
        "96 28 0:51 / /mnt/odd rw - btrfs /elsewhere/sdc2 rw\n"
        "97 28 0:52 / /mnt/broken rw\n");

    // FUSE is expected to be pullable whatever device it reports, even an internal SATA
    // partition's number. A major-0 number that mountinfo lacks, or whose source lies outside dev,
    // is expected not to be pullable.
    const Case cases[] = {
        {"USB stick", vfatType, makedev(8, 16), true},
        {"USB stick's partition", exfatType, makedev(8, 17), true},
        {"USB SSD that says it is fixed", ext4Type, makedev(8, 32), true},
        {"USB SSD's partition", ntfs3Type, makedev(8, 34), true},
        {"removable disk off USB", vfatType, makedev(8, 64), true},
        {"removable disk's partition", vfatType, makedev(8, 65), true},
        {"SD card on an MMC host", exfatType, makedev(179, 0), true},
        {"SD card's partition", vfatType, makedev(179, 1), true},
        {"USB card reader's partition", exfatType, makedev(8, 49), true},
        {"NVMe disk", ext4Type, makedev(259, 0), false},
        {"NVMe partition", ext4Type, makedev(259, 2), false},
        {"virtio disk", ext4Type, makedev(254, 0), false},
        {"virtio partition", ext4Type, makedev(254, 1), false},
        {"SATA partition", ntfs3Type, makedev(8, 2), false},
        {"usb in a name that is no bus", ext4Type, makedev(8, 80), false},
        {"LUKS over a USB partition", ext4Type, makedev(253, 0), true},
        {"LUKS over an NVMe partition", ext4Type, makedev(253, 1), false},
        {"LVM over LUKS over USB", ext4Type, makedev(253, 2), true},
        {"RAID over SATA and USB", ext4Type, makedev(9, 0), true},
        {"devices standing on each other", ext4Type, makedev(253, 3), false},
        {"device sysfs does not know", ext4Type, makedev(8, 200), false},
        {"btrfs on a USB partition", btrfsType, makedev(0, 45), true},
        {"btrfs on an NVMe partition", btrfsType, makedev(0, 46), false},
        {"btrfs named by a label with a space", btrfsType, makedev(0, 47), true},
        {"overlay", overlayType, makedev(0, 48), false},
        {"tmpfs", tmpfsType, makedev(0, 49), false},
        {"NFS share", nfsType, makedev(0, 50), false},
        {"source outside the devices folder", btrfsType, makedev(0, 51), false},
        {"mount line cut short", btrfsType, makedev(0, 52), false},
        {"mount the table does not hold", btrfsType, makedev(0, 99), false},
        {"FUSE", fuseType, makedev(0, 53), true},
        {"FUSE block driver over an internal disk", fuseType, makedev(8, 2), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pullableVolume(c.fileSystemType, c.device, system.tables()), c.pullable)
            << c.what;
    }
}

// Tables that are missing or unreadable leave nothing to go on: an internal disk is assumed.
TEST(PullableVolume, AnswersNotPullableWithoutTables)
{
    // None of these paths exist. The ext4 and btrfs volumes are then answered not pullable, while
    // FUSE still gets true, as it did over the internal disk above.
    const SystemTables nowhere{"/nonexistent/sys/dev/block", "/nonexistent/mountinfo",
                               "/nonexistent/dev"};
    EXPECT_FALSE(pullableVolume(ext4Type, makedev(8, 16), nowhere));
    EXPECT_FALSE(pullableVolume(btrfsType, makedev(0, 45), nowhere));
    EXPECT_TRUE(pullableVolume(fuseType, makedev(0, 45), nowhere));
}

// The system's own tables, through a real folder's descriptor.
TEST(OnPullableMedium, JudgesRealFolders)
{
    for (const char* path : {"/proc", "/dev/shm", "/tmp"}) {
        const int folder = ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0) << path;
        // Starts as true, so on /proc and /dev/shm a throw leaves it true and the EXPECT_FALSE
        // below fails as well.
        bool pullable = true;
        EXPECT_NO_THROW(pullable = onPullableMedium(folder)) << path;
        // Whether /tmp is pullable depends on the machine, so for it only the absence of a throw
        // is checked.
        if (std::string(path) != "/tmp") {
            EXPECT_FALSE(pullable) << path;
        }
        ::close(folder);
    }
    // An invalid descriptor is expected to be answered not pullable.
    EXPECT_FALSE(onPullableMedium(-1));
}

} // namespace
} // namespace tarvimo
