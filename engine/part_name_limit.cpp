#include "part_name_limit.h"

#include "engine_limits.h"
#include "posix_file.h"
#include "text_conv.h"

#include <cerrno>
#include <linux/magic.h>
#include <string>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace tarvimo {

namespace {

// Not in every linux/magic.h; the same for the kernel's ntfs and ntfs3 drivers.
constexpr long ntfsMagic = 0x5346544e;

// Windows' volumes keep names in UTF-16, up to this many units, whatever their bytes in UTF-8.
constexpr std::size_t utf16NameLimit = 255;

// What the folder's file system tells of its names before any is tried.
struct NameRules {
    bool utf16Units = false;          // names are counted in UTF-16 units, at most 255
    std::optional<std::size_t> bytes; // names are counted in bytes, at most this many
};

NameRules nameRulesOf(const std::string& folder)
{
    struct statfs volume;
    if (::statfs(folder.c_str(), &volume) != 0) {
        return {};
    }
    NameRules rules;
    switch (volume.f_type) {
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
    case ntfsMagic:
        // Their byte limit is either a generous bound (255 × the longest character of the
        // character set) or the UTF-16 limit itself miscounted as bytes, which would refuse a
        // Chinese name the volume holds.
        rules.utf16Units = true;
        break;
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
        // The client checks the share's limit against the name's bytes itself.
        rules.utf16Units = true;
        rules.bytes = static_cast<std::size_t>(volume.f_namelen);
        break;
    case FUSE_SUPER_MAGIC:
        // Each driver says its limit in its own units (exfat-fuse says 255 and counts UTF-16
        // units, lowntfs-3g counts bytes): only the look-up of the name itself tells.
        break;
    default:
        if (volume.f_namelen > 0) {
            rules.bytes = static_cast<std::size_t>(volume.f_namelen);
        }
        break;
    }
    return rules;
}

} // namespace

std::optional<std::int32_t> partNameTooLong(std::u16string_view outputFolder,
                                            std::u16string_view baseName, std::int32_t maxParts)
{
    std::u16string joined(outputFolder);
    joined += u'/';
    joined += baseName;
    const std::string prefix = toUtf8(joined);
    if (maxParts < 1 || holdsNul(prefix)) {
        return std::nullopt;
    }
    const std::size_t slash = prefix.rfind('/');
    const std::string folder = slash == 0 ? std::string("/") : prefix.substr(0, slash);
    const std::size_t nameBytes = prefix.size() - slash - 1;
    const std::size_t nameUnits = joined.size() - joined.rfind(u'/') - 1;
    const NameRules rules = nameRulesOf(folder);

    // A name's length grows only with the digits of its number: the first part of each length
    // (1, 10, 100, …) stands for all the parts of that length.
    constexpr std::size_t extension = 4; // ".txt"
    std::size_t digits = 1;
    for (std::int32_t k = 1; k <= maxParts && k <= partLimit; k *= 10, ++digits) {
        if ((rules.utf16Units && nameUnits + digits + extension > utf16NameLimit) ||
            (rules.bytes && nameBytes + digits + extension > *rules.bytes)) {
            return k;
        }
        // The file system's own answer, for the volumes whose limit cannot be known from their
        // kind, and for a path longer than the system takes.
        const std::string path = prefix + std::to_string(k) + ".txt";
        struct stat part;
        if (::stat(path.c_str(), &part) != 0 && errno == ENAMETOOLONG) {
            return k;
        }
    }
    return std::nullopt;
}

} // namespace tarvimo
