#pragma once

#include <atomic>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

namespace tarvimo {

// The four texts of one press of the Start button, exactly as the boxes hold them.
struct SplitRequest {
    std::u16string sourcePath, outputFolder, countText, baseName;
};

// The answer of checkRequest: charsPerPart is set only when accepted, refusalMessage only when not.
struct RequestCheck {
    bool accepted = false;
    std::int32_t charsPerPart = 0;
    std::u16string refusalMessage;
};

// The result of one split job; failureDetail is empty when completed.
struct SplitOutcome {
    std::int32_t partsWritten = 0;
    bool completed = false;
    std::u16string failureDetail;
    // Completed on a medium a reader pulls, with every part made durable there: the medium may
    // be pulled now.
    bool madeDurable = false;
};

// How far a running job has come, for a display on another thread to read whenever it likes: of
// the total source bytes the pass that writes goes through, done have their parts written (and,
// where the job makes its parts durable, durable). Both only grow during a pass; a pass that
// starts again in another encoding starts done at 0. Relaxed atomics: the job adds to done once
// per piece it writes, without a lock.
struct SplitProgress {
    std::atomic<std::int64_t> done{0};
    std::atomic<std::int64_t> total{0};

    // done / total in [0, 1]; 0 before the job knows its total.
    double fraction() const
    {
        const std::int64_t all = total.load(std::memory_order_relaxed);
        const std::int64_t part = done.load(std::memory_order_relaxed);
        return all <= 0 ? 0.0 : part >= all ? 1.0 : double(part) / double(all);
    }
};

// Decides from the texts alone whether a request may be split, and into parts of how many
// characters. Touches no file.
RequestCheck checkRequest(const SplitRequest& request);

// Cuts the source file (request.sourcePath) into the numbered part files
// outputFolder + "/" + baseName + k + ".txt", k = 1, 2, …, in order, charsPerPart characters
// (UTF-16 units) a part, the last one taking the rest.
//
// - The source is UTF-16LE or UTF-16BE when it begins with FF FE or FE FF. Otherwise it is UTF-8
//   when its well-formed multi-byte characters number at least utf8DamageRatio (1,000) times
//   its ill-formed sequences (so always when it has none of those), and GB18030 when not. In
//   UTF-8 an ill-formed sequence, a maximal subpart as a decoder that replaces them counts it
//   (one U+FFFD), is one character of one unit, never split, its bytes kept as they are. The
//   source is cut at its own characters, never decoded or re-encoded, and never written.
// - A source is read as UTF-8 first, its parts written as it goes; the pass gives up as soon as
//   the rest of the source, at most one multi-byte character per two bytes, can no longer make
//   up for its ill-formed sequences, and a source that ends below the ratio has the parts of
//   that pass put back before it is cut as GB18030. While what the pass has read falls short of
//   the ratio, nothing of it is written (up to the reading ring's size): a GB18030 source is
//   told apart before any part is written as UTF-8.
// - With L units in the source there are ceil(L / charsPerPart) parts; a cut that would fall
//   inside a surrogate pair moves to just after it, so a part may be empty.
// - Each part receives its piece followed by CR LF (in two-byte units for UTF-16, where parts
//   after the first also begin with the source's byte-order mark), appended to whatever the
//   file held before.
// - charsPerPart 0, or an empty outputFolder, fails with nothing written; a negative
//   charsPerPart opens the source, writes nothing and completes.
// - More than 32,767 parts, a part name or path too long for the output folder, or a part path
//   that leads to the source file fails before any file is created or changed, and is checked
//   in that order. A path leads to the source by any path or link, another spelling on a
//   case-insensitive volume, or, on volumes whose drivers make inode numbers up (FUSE, FAT,
//   exFAT, NTFS, network shares), as a file with the source's length, time and bytes; on
//   volumes that keep inode numbers (ext4, xfs, btrfs, tmpfs…) a copy is another file. A
//   part path that comes to lead to the source while the job runs is caught before that part
//   is opened for writing, and every part the job wrote goes back before it fails.
// - On failure, completed is false, failureDetail says in Chinese which file operation failed
//   on which path, and partsWritten counts the parts the job changed that stay so: those
//   finished before the failure, and any that could not be put back, which failureDetail
//   names. The part being written is put back as it was before the job (its earlier length,
//   or removed when the job created it), and so is a file that a create failing halfway
//   left. Putting back touches a part only while it is the file the job left, as the job left
//   it (its length, its first and last bytes): one replaced or changed meanwhile is left
//   alone and named. Where the job takes all its parts back (a source that is not UTF-8 after
//   all), a part that cannot go back ends the job there, before the source is cut again.
// - The pass that writes never makes more parts than the job counted or bounded beforehand:
//   a source changed meanwhile fails there.
// - The parts are written one at a time, in the order of their numbers: whatever ends a job
//   early, the parts that stay are parts 1..m whole (and those named as not put back), and the
//   same job on the same medium ends at the same part. Part paths that lead to one file (links
//   between them) get their pieces appended to it in that order.
// - Where the output folder lies on a medium a reader may pull out (a removable, USB or SD
//   disk, whatever its file system, or any FUSE volume), the job completes only once every part
//   it wrote, and the folder's list of names, is durable on it (and a job that fails on a
//   write makes the parts it keeps durable before it returns); the parts are synced behind the
//   writing, in the order of their numbers. A sync that fails fails the job with a detail naming
//   the lowest part not known to be durable: the parts before it are durable and stay; it and
//   every later part go back as a part whose write failed does (those that cannot, on a medium
//   that is gone, are named and counted). On other disks nothing is synced.
SplitOutcome splitIntoParts(const SplitRequest& request, std::int32_t charsPerPart);

// The same job, which may be asked to stop from another thread through stop. The job looks at
// it before it begins, while it lists the output folder and looks up part names, between the
// chunks of any comparison with the source, once per reading buffer (in a pass that only
// counts as well) and before each piece it writes: on a volume that answers, a stop waits for
// one such read or write at most. Stopped, the job puts the part it was writing back as it was
// before the job (its earlier length, or removed when the job created it) and returns
// completed false, a failureDetail saying in Chinese that the job was stopped, and
// partsWritten counting the parts finished before the stop, which stay. A stopped job never
// starts again in another encoding: when the stop comes as the source proves not to be UTF-8
// after all, or while the parts cut as UTF-8 are going back, every one of them goes back before
// the job returns (that is what leaves the folder as it was) and partsWritten is 0. A stop
// while the parts are being made durable ends the job once the one sync under way returns; the
// parts written stay, counted, durable or not. A token that is never asked to stop (the default
// of the call above) leaves the job as described there.
// progress, when given, is kept up to date while the job runs.
SplitOutcome splitIntoParts(const SplitRequest& request, std::int32_t charsPerPart,
                            std::stop_token stop, SplitProgress* progress = nullptr);

} // namespace tarvimo
