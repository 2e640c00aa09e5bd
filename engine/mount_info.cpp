/*
 * Turns the kernel's mount table into MountInfoEntry records. readMountInfo reads the whole table
 * into one string, and parseMountInfo cuts it at newlines and passes each line to
 * parseMountInfoLine. That function splits the line on spaces, looks for the "-" that follows any
 * number of optional fields, requires the first two fields to be integers, and unescapes the
 * path-like fields. Lines that fail are dropped, so one bad line does not stop the rest.
 */
#include "mount_info.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tarvimo {

namespace {

// The kernel writes a space, tab, newline or backslash in a path as "\" and three octal digits.
std::string unescaped(std::string_view field)
{
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string text;
    text.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // The i + 3 bound makes sure three characters follow the backslash. For example, "\040"
        // gives 0*64 + 4*8 + 0 = 32, which is a space.
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) &&
            octal(field[i + 2]) && octal(field[i + 3])) {
            text +=
                char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

std::vector<std::string_view> fields(std::string_view line)
{
    std::vector<std::string_view> words;
    while (true) {
        // Runs of spaces yield no empty fields, and a blank line yields no fields at all.
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string_view::npos) {
            return words;
        }
        line.remove_prefix(start);
        // The last field has no space after it, so find returns npos and min clamps the end to the
        // rest of the line.
        const std::size_t end = std::min(line.find(' '), line.size());
        words.push_back(line.substr(0, end));
        line.remove_prefix(end);
    }
}

std::optional<int> number(std::string_view field)
{
    int value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    // Rejects empty fields and trailing characters, so "12a" is not read as 12.
    if (error != std::errc() || end != field.data() + field.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<MountInfoEntry> parseMountInfoLine(std::string_view line)
{
    // id, parent, device, root, mount point, options, any optional fields ("shared:1"), "-",
    // type, source, the file system's own options.
    constexpr std::size_t firstOptional = 6;
    const std::vector<std::string_view> words = fields(line);
    if (words.size() < firstOptional) {
        return std::nullopt;
    }
    std::size_t separator = firstOptional;
    // The optional fields may be absent, so words[6] can itself be the "-".
    while (separator < words.size() && words[separator] != "-") {
        ++separator;
    }
    const std::optional<int> id = number(words[0]);
    const std::optional<int> parentId = number(words[1]);
    // Type and source must follow the "-". When no "-" was found, separator equals the word count
    // and this check fails.
    if (separator + 2 >= words.size() || !id || !parentId) {
        return std::nullopt;
    }
    return MountInfoEntry{*id,
                          *parentId,
                          std::string(words[2]),
                          unescaped(words[3]),
                          unescaped(words[4]),
                          unescaped(words[separator + 1]),
                          unescaped(words[separator + 2])};
}

std::vector<MountInfoEntry> parseMountInfo(std::string_view text)
{
    std::vector<MountInfoEntry> mounts;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        if (std::optional<MountInfoEntry> mount = parseMountInfoLine(text.substr(0, end))) {
            mounts.push_back(std::move(*mount));
        }
        // A last line without a newline is consumed whole, and the min keeps the prefix removal
        // within the text.
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return mounts;
}

std::vector<MountInfoEntry> readMountInfo(const std::string& path)
{
    // A proc file reports no size: it is read to its end.
    std::ifstream table(path);
    std::ostringstream text;
    // A table that cannot be opened streams nothing, so the text is empty and no mounts come back.
    text << table.rdbuf();
    return parseMountInfo(text.str());
}

} // namespace tarvimo
