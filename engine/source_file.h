#pragma once

// The file being split, opened once for the whole job and read through pread alone.

#include "posix_file.h"
#include "source_encoding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <variant>

namespace tarvimo {

// The source as the job opened it: its descriptor, and what fstat said of it then.
struct SourceFile {
    int fd = -1;
    struct stat info {};
};

// An opened source, with what its first two bytes say of its encoding.
struct OpenedSource {
    Descriptor descriptor;
    SourceFile file;
    std::int64_t size = 0;
    // FF FE or FE FF, when the source begins with one of them.
    std::optional<SourceEncoding> marked;
    unsigned char byteOrderMark[2] = {};
};

// Opens the regular file at path for reading, without ever waiting for a writer (a FIFO put
// there) and then reading as usual, and reads its byte-order mark; or says in Chinese why it
// cannot.
std::variant<OpenedSource, std::u16string> openSource(const std::u16string& path);

} // namespace tarvimo
