#pragma once

// The kernel's table of the mounts a process sees (/proc/self/mountinfo, proc(5)), read the
// same way by the job, which judges the medium its parts go to, and by the window's drive list.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvimo {

// One mount as the table lists it, its paths unescaped: raw bytes, as the kernel keeps them.
struct MountInfoEntry {
    int id = 0;
    int parentId = 0;   // the mount it is mounted on
    std::string device; // "major:minor" of the device the files report
    std::string root;   // the folder of the source file system mounted: "/" for all of it
    std::string mountPoint;
    std::string type;
    std::string source; // "/dev/sda2", "host:/export", "tmpfs", …
};

// The mount one line describes; nothing for a line cut short, without the "-" that ends the
// optional fields, or whose numbers are not numbers.
std::optional<MountInfoEntry> parseMountInfoLine(std::string_view line);

// The mounts of a table's text, in its order; the lines it cannot read are left out.
std::vector<MountInfoEntry> parseMountInfo(std::string_view text);

// The mounts of the table at path; none when it cannot be read.
std::vector<MountInfoEntry> readMountInfo(const std::string& path);

} // namespace tarvimo
