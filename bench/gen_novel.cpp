// Writes a reproducible novel-like text file for the split benchmarks.
//
//   tarvimo_gen_novel --encoding KIND (--mib N | --bytes N) --out FILE [--seed S]
//
// KIND: gb18030 (the novel of GB 2312 hanzi), gbk (a fifth of its hanzi GBK ones outside
// GB 2312), mixed (that with digits or a Latin word between hanzi every few characters), utf8,
// utf16le (with a byte-order mark), or ascii (Latin words and digits only). Prints the file's
// size in bytes and its length in UTF-16 code units (what the comparison script needs to choose
// a part size).

#include "novel_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

using tarvimo::bench::generateText;
using tarvimo::bench::TextKind;

// The kinds by the names the option takes.
struct KindName {
    std::string_view name;
    TextKind kind;
};
constexpr KindName kindNames[] = {
    {"gb18030", TextKind::gb2312Novel},     {"gbk", TextKind::gbkNovel},
    {"mixed", TextKind::latinBetweenHanzi}, {"utf8", TextKind::utf8Novel},
    {"utf16le", TextKind::utf16leNovel},    {"ascii", TextKind::ascii},
};

struct Options {
    std::optional<TextKind> kind;
    std::int64_t bytes = -1;
    std::string out;
    std::uint64_t seed = 20240601;
};

[[noreturn]] void usage(const char* why)
{
    std::fprintf(stderr,
                 "tarvimo_gen_novel: %s\n"
                 "usage: tarvimo_gen_novel --encoding gb18030|gbk|mixed|utf8|utf16le|ascii "
                 "(--mib N | --bytes N) "
                 "--out FILE [--seed S]\n",
                 why);
    std::exit(2);
}

std::int64_t parseCount(const char* text)
{
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0) {
        usage("counts must be non-negative decimal integers");
    }
    return value;
}

Options parseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) {
            usage("every option takes a value");
        }
        const char* value = argv[++i];
        if (arg == "--encoding") {
            const auto* named =
                std::ranges::find(kindNames, std::string_view(value), &KindName::name);
            if (named == std::ranges::end(kindNames)) {
                usage("--encoding must be gb18030, gbk, mixed, utf8, utf16le or ascii");
            }
            options.kind = named->kind;
        } else if (arg == "--mib") {
            const std::int64_t mib = parseCount(value);
            if (mib > (std::int64_t{1} << 40)) {
                usage("--mib is too large");
            }
            options.bytes = mib * 1024 * 1024;
        } else if (arg == "--bytes") {
            options.bytes = parseCount(value);
        } else if (arg == "--out") {
            options.out = value;
        } else if (arg == "--seed") {
            options.seed = static_cast<std::uint64_t>(parseCount(value));
        } else {
            usage("unknown option");
        }
    }
    if (!options.kind) {
        usage("--encoding is required");
    }
    if (options.bytes < 0 || options.out.empty()) {
        usage("--mib or --bytes, and --out, are required");
    }
    return options;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

int run(const Options& options)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(options.out.c_str(), "wb"));
    if (!file) {
        std::perror(options.out.c_str());
        return 1;
    }
    bool ok = true;
    const std::int64_t units =
        generateText(*options.kind, options.bytes, options.seed, [&](std::string_view piece) {
            ok = ok && std::fwrite(piece.data(), 1, piece.size(), file.get()) == piece.size();
        });
    if (std::fclose(file.release()) != 0 || !ok) {
        std::perror(options.out.c_str());
        return 1;
    }
    std::printf("%lld bytes, %lld characters\n", static_cast<long long>(options.bytes),
                static_cast<long long>(units));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return run(parseOptions(argc, argv));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tarvimo_gen_novel: %s\n", error.what());
        return 1;
    }
}
