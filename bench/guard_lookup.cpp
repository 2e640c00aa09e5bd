// Times what the source guard costs a job before its first part is written: the look-up of
// every part path, with none of the parts there yet (the usual job) and with all of them there
// (the same job run twice), and a whole job of many one-character parts for scale.
//
//   tarvimo_guard_lookup FOLDER [PARTS]
//
// FOLDER must be empty and is left empty; PARTS defaults to the most a job may make. Prints one
// line per measurement: what=… parts=P best_ms=T (the best of five runs).

#include "engine.h"
#include "engine_limits.h"
#include "part_path.h"
#include "parts_folder.h"
#include "source_guard.h"
#include "text_conv.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <ratio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

double bestMilliseconds(const std::function<void()>& run, const std::function<void()>& reset)
{
    double best = 1e300;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        const auto end = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(end - start).count());
        reset();
    }
    return best;
}

void removeParts(const std::string& folder, std::int32_t parts)
{
    for (std::int32_t k = 1; k <= parts; ++k) {
        ::unlink((folder + "/part" + std::to_string(k) + ".txt").c_str());
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: tarvimo_guard_lookup FOLDER [PARTS]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::int32_t parts = argc > 2 ? std::atoi(argv[2]) : tarvimo::partLimit;
    const std::string sourcePath = folder + "/source.txt";
    {
        const int fd = ::open(sourcePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::string text(std::size_t(parts), 'x');
        if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size())) {
            std::perror("writing the source");
            return 1;
        }
        ::close(fd);
    }
    tarvimo::SourceFile source;
    source.fd = ::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC);
    ::fstat(source.fd, &source.info);
    const std::u16string folderText = tarvimo::fromUtf8(folder);

    // As a job asks it: the folder opened and listed, then the guard.
    const auto guard = [&] {
        tarvimo::PartsFolder partsFolder(*tarvimo::partsPlace(folderText, u"part"));
        tarvimo::SourceGuard sourceGuard(source, {});
        partsFolder.list({});
        if (sourceGuard.partThatIsSource(partsFolder, parts).part) {
            std::fprintf(stderr, "a part was taken for the source\n");
            std::exit(1);
        }
    };
    std::printf("what=guard_no_parts parts=%d best_ms=%.3f\n", int(parts),
                bestMilliseconds(guard, [] {}));

    const tarvimo::SplitRequest request{tarvimo::fromUtf8(sourcePath), folderText, u"1", u"part"};
    const auto job = [&] {
        if (!tarvimo::splitIntoParts(request, 1).completed) {
            std::fprintf(stderr, "the job failed\n");
            std::exit(1);
        }
    };
    std::printf("what=job_new_parts parts=%d best_ms=%.3f\n", int(parts),
                bestMilliseconds(job, [&] { removeParts(folder, parts); }));

    job();
    std::printf("what=guard_all_parts parts=%d best_ms=%.3f\n", int(parts),
                bestMilliseconds(guard, [] {}));
    removeParts(folder, parts);
    ::close(source.fd);
    ::unlink(sourcePath.c_str());
    return 0;
}
