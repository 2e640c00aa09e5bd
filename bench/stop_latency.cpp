// Times how long a job takes to end once asked to stop, in whatever phase it is in by then: the
// job is started on a thread of its own, asked to stop after a delay, and the time from the
// request to the job's return is printed with how the job ended.
//
//   tarvimo_stop_latency SOURCE FOLDER BASE CHARS_PER_PART DELAY_MS
//
// Prints: stop_ms=T detail=… (T from the request to the return). stop_latency.sh lays out one
// job per phase and runs this on each.

#include "engine.h"
#include "text_conv.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <ratio>
#include <stop_token>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: tarvimo_stop_latency SOURCE FOLDER BASE CHARS_PER_PART DELAY_MS\n");
        return 2;
    }
    const tarvimo::SplitRequest request{tarvimo::fromUtf8(argv[1]), tarvimo::fromUtf8(argv[2]),
                                        tarvimo::fromUtf8(argv[4]), tarvimo::fromUtf8(argv[3])};
    const auto chars = static_cast<std::int32_t>(std::atol(argv[4]));
    const int delayMs = std::atoi(argv[5]);

    std::stop_source stop;
    std::promise<std::chrono::steady_clock::time_point> ended;
    tarvimo::SplitOutcome outcome;
    std::jthread job([&] {
        outcome = tarvimo::splitIntoParts(request, chars, stop.get_token());
        ended.set_value(std::chrono::steady_clock::now());
    });
    std::future<std::chrono::steady_clock::time_point> end = ended.get_future();
    if (end.wait_for(std::chrono::milliseconds(delayMs)) == std::future_status::ready) {
        std::printf("stop_ms=none detail=the job ended before the stop was asked\n");
        return 1;
    }
    const auto asked = std::chrono::steady_clock::now();
    stop.request_stop();
    const auto returned = end.get();
    std::printf("stop_ms=%.1f detail=%s\n",
                std::chrono::duration<double, std::milli>(returned - asked).count(),
                tarvimo::toUtf8(outcome.failureDetail).c_str());
    return 0;
}
