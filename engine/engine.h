#pragma once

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
};

// Decides from the texts alone whether a request may be split, and into parts of how many
// characters. Touches no file.
RequestCheck checkRequest(const SplitRequest& request);

// Cuts the source file (request.sourcePath) into the numbered part files
// outputFolder + "/" + baseName + k + ".txt", k = 1, 2, …, in order, charsPerPart characters
// (UTF-16 units) a part, the last one taking the rest.
//
// - The source is UTF-16LE or UTF-16BE when it begins with FF FE or FE FF, UTF-8 when it is
//   well-formed UTF-8 throughout, GB18030 otherwise; it is cut at its own characters, never
//   decoded or re-encoded, and never written.
// - With L units in the source there are ceil(L / charsPerPart) parts; a cut that would fall
//   inside a surrogate pair moves to just after it, so a part may be empty.
// - Each part receives its piece followed by CR LF (in two-byte units for UTF-16, where parts
//   after the first also begin with the source's byte-order mark), appended to whatever the
//   file held before.
// - charsPerPart 0 fails with nothing written; a negative one opens the source, writes nothing
//   and completes.
// - More than 32,767 parts, a part path that leads to the source file (by any path or link, or
//   another spelling on a case-insensitive volume), or a part name or path too long for the
//   output folder fails before any file is created or changed. A part path that comes to lead
//   to the source while the job runs is caught as that part is opened, and every part the job
//   wrote goes back before it fails.
// - On failure, completed is false, failureDetail says in Chinese which file operation failed
//   on which path, and partsWritten counts the parts finished before it, which stay; the part
//   being written is put back as it was before the job (its earlier length, or removed when
//   the job created it). Putting back touches only the file the job wrote: a path replaced
//   meanwhile by another file or link is left alone. Where the job takes all its parts back,
//   those that cannot go back are named in failureDetail and counted in partsWritten.
// - The pass that writes never makes more parts than the job counted or bounded beforehand:
//   a source changed meanwhile fails there.
SplitOutcome splitIntoParts(const SplitRequest& request, std::int32_t charsPerPart);

// The same job, which may be asked to stop from another thread through stop. The job looks at
// it before it begins, once per reading buffer (in a pass that only counts as well) and before
// each piece it writes, so a stop waits at most for one buffer's read or one piece's write.
// Stopped, the job puts the part it was writing back as it was before the job (its earlier
// length, or removed when the job created it) and returns completed false, a failureDetail
// saying in Chinese that the job was stopped, and partsWritten counting the parts finished
// before the stop, which stay. A stopped job never starts again in another encoding: when the
// stop comes as the source proves not to be UTF-8 after all, the parts cut as UTF-8 go back
// too and partsWritten is 0. A token that is never asked to stop (the default of the call
// above) leaves the job as described there.
SplitOutcome splitIntoParts(const SplitRequest& request, std::int32_t charsPerPart,
                            std::stop_token stop);

} // namespace tarvimo
