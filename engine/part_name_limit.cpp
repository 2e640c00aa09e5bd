#include "part_name_limit.h"

#include "engine_limits.h"
#include "part_path.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <linux/magic.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace tarvimo {

namespace {

// Not in every linux/magic.h; the same for the kernel's ntfs and ntfs3 drivers.
constexpr long ntfsMagic = 0x5346544e;

// Windows' volumes keep names in UTF-16, up to this many units, whatever their bytes in UTF-8.
constexpr std::size_t windowsNameLimit = 255;

// What the folder's file system tells of its names before any is tried: the most UTF-16 units
// and the most bytes a name may have, where known.
struct NameRules {
    std::optional<std::size_t> units;
    std::optional<std::size_t> bytes;
};

NameRules nameRulesOf(const std::string& folder)
{
    struct statfs volume;
    if (::statfs(folder.c_str(), &volume) != 0 || volume.f_namelen <= 0) {
        return {};
    }
    const auto declared = static_cast<std::size_t>(volume.f_namelen);
    switch (volume.f_type) {
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
    case ntfsMagic:
        // What they declare in bytes is either a generous bound (255 × the longest character
        // of the character set) or the UTF-16 limit itself, which counted in bytes would
        // refuse a Chinese name the volume holds.
        return {windowsNameLimit, std::nullopt};
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
        // The client itself checks the share's limit against the name's bytes.
        return {windowsNameLimit, declared};
    case FUSE_SUPER_MAGIC:
        // Each driver declares its limit in its own unit (exfat-fuse says 255 and counts UTF-16
        // units, lowntfs-3g counts bytes). A name longer than that in UTF-16 units is too long
        // in either; one longer only in bytes is left to the look-up of the name.
        return {declared, std::nullopt};
    default:
        return {declared, declared};
    }
}

} // namespace

std::optional<std::int32_t> partNameTooLong(std::u16string_view outputFolder,
                                            std::u16string_view baseName, std::int32_t maxParts)
{
    const std::optional<PartsPlace> place = partsPlace(outputFolder, baseName);
    if (maxParts < 1 || !place) {
        return std::nullopt;
    }
    const std::string& prefix = place->prefix;
    const std::size_t nameBytes = place->stem.size();
    const std::size_t nameUnits = place->stemUnits;
    const NameRules rules = nameRulesOf(place->folder);

    // A name's length grows only with the digits of its number: the first part of each length
    // (1, 10, 100, …) stands for all the parts of that length.
    constexpr std::size_t extension = 4; // ".txt"
    std::size_t digits = 1;
    for (std::int32_t k = 1; k <= maxParts && k <= partLimit; k *= 10, ++digits) {
        if ((rules.units && nameUnits + digits + extension > *rules.units) ||
            (rules.bytes && nameBytes + digits + extension > *rules.bytes)) {
            return k;
        }
        // The file system's own answer, for the volumes whose limit cannot be known from their
        // kind, and for a path longer than the system takes.
        const std::string path = partName(prefix, k);
        struct stat part;
        if (::stat(path.c_str(), &part) != 0 && errno == ENAMETOOLONG) {
            return k;
        }
    }
    return std::nullopt;
}

} // namespace tarvimo
