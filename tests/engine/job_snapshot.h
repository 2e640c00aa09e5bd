#pragma once

// The files a job leaves, told apart byte for byte: sources of letters, snapshots of a folder
// before and after a job, the snapshot a job that finished some parts must leave, and where two
// snapshots differ.

#include "engine_limits.h"
#include "test_files.h"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace tarvimo::testing {

using Bytes = std::string;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

// The bytes the job reads from the source at a time.
constexpr std::size_t buffer = readBufferSize;

inline Bytes letters(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes text(size, '\0');
    for (char& c : text) {
        c = char('a' + random() % 26);
    }
    return text;
}

// Every file under root, by its path relative to root, with its content; links are not followed.
using Snapshot = std::map<std::string, Bytes>;

inline Snapshot snapshot(const std::filesystem::path& root)
{
    Snapshot files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && !entry.is_symlink()) {
            files[entry.path().lexically_relative(root).string()] = readFile(entry.path());
        }
    }
    return files;
}

// The files after a job that finished parts 1 to pieces.size(), named partPrefix + k + ".txt":
// each with its piece and CR LF after whatever it held, every other file as it was.
inline Snapshot withParts(Snapshot files, const std::string& partPrefix,
                          const std::vector<Bytes>& pieces)
{
    for (std::size_t k = 1; k <= pieces.size(); ++k) {
        files[partPrefix + std::to_string(k) + ".txt"] += pieces[k - 1] + "\r\n";
    }
    return files;
}

// Pieces 1 to parts of a text whose characters are all one size, cut every n bytes.
inline std::vector<Bytes> asciiPieces(const Bytes& text, std::size_t n, int parts)
{
    std::vector<Bytes> pieces;
    for (int k = 0; k < parts; ++k) {
        pieces.push_back(text.substr(std::size_t(k) * n, n));
    }
    return pieces;
}

// Where two snapshots differ, without printing megabytes of content; empty when they agree.
inline std::string differences(const Snapshot& expected, const Snapshot& actual)
{
    std::string report;
    for (const auto& [path, content] : expected) {
        const auto found = actual.find(path);
        if (found == actual.end()) {
            report += "missing " + path + "\n";
        } else if (found->second != content) {
            const std::size_t shared = std::min(content.size(), found->second.size());
            std::size_t at = 0;
            while (at < shared && content[at] == found->second[at]) {
                ++at;
            }
            report += path + ": " + std::to_string(found->second.size()) + " bytes instead of " +
                      std::to_string(content.size()) + ", first difference at byte " +
                      std::to_string(at) + "\n";
        }
    }
    for (const auto& [path, content] : actual) {
        if (!expected.contains(path)) {
            report += "unexpected " + path + " (" + std::to_string(content.size()) + " bytes)\n";
        }
    }
    return report;
}

} // namespace tarvimo::testing
