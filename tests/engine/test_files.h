#pragma once

#include "text_conv.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarvimo::testing {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarvimo-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder()
    {
        std::error_code ignored;
        // Tests take rights away from files; give them back so everything can be removed.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& path() const { return path_; }

    // The path of name inside this folder, as a string.
    std::string operator/(std::string_view name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// The whole content of a file; throws when it cannot be read.
inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the content of a file with bytes, creating it when missing.
inline void writeFile(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

// The names in a folder, sorted; empty for a folder that does not exist.
inline std::vector<std::string> folderNames(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A UTF-8 text as the UTF-16 the engine takes.
inline std::u16string u16(std::string_view utf8)
{
    return fromUtf8(utf8);
}

// sentence repeated and cut to units UTF-16 units, in UTF-8.
inline std::string repeatedUtf8(std::u16string_view sentence, std::size_t units)
{
    std::u16string text;
    while (text.size() < units) {
        text += sentence;
    }
    text.resize(units);
    return toUtf8(text);
}

// count double-byte GB18030 hanzi (GB 2312's, first byte 0xB0–0xD7, second 0xA1–0xFE), drawn
// from seed: a source the job cuts as GB18030 and every character of which is two bytes.
inline std::string gbHanzi(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        text += char(0xB0 + random() % 40);
        text += char(0xA1 + random() % 94);
    }
    return text;
}

} // namespace tarvimo::testing
