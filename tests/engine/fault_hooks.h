#pragma once

// Faults the system cannot be made to give on demand, and what a job asks of the system that it
// cannot be made to show: fault_hooks.cpp defines fstat, pread, pwritev, fsync, fdatasync and
// sync_file_range in the place of the C library's for the whole test program it is built into.
// Each answers as the library would, but for what the hooks below, set by the tests, make of it.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tarvimo::testing {

// One fault the system cannot be made to give on demand: fstat failing on a part the job has
// just opened. A descriptor open on failingFstatPath gets EIO. The path is set only while no job
// runs.
extern std::string failingFstatPath;

// And an exception in the job's reading loop, as an allocation that fails would throw: a hook
// the tests may set runs before every pread of the process (only the job's reading loop reads
// so), and may throw.
extern std::function<void()> beforeEachPread;

// And the flags of the descriptors the job writes through: when set, every pwritev of the
// process adds its descriptor's status flags here.
extern std::atomic<bool> watchWrites;
extern std::mutex writeFlagsLock;
extern std::vector<int> writeFlags;

// And an exception while a part is written, as an allocation that fails on a writing thread
// would throw: a hook the tests may set runs before every pwritev of the process with the path
// of the descriptor written, and may throw.
extern std::function<void(const std::string&)> beforeEachPwritev;

// And every request to make a file durable, counted: on an internal disk a job makes none.
extern std::atomic<int> syncRequests;

} // namespace tarvimo::testing
