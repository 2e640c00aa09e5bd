#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvimo {

// The file operations of a split job that can fail, as the user is told about them.
enum class FileOperation {
    openSource,
    inspectSource,
    readSource,
    openPart,
    inspectPart,
    writePart,
    closePart,
    // Making a finished part durable on its medium (fsync), before the job says it is done.
    syncPart,
    // Making the output folder's list of names durable, once every part is.
    syncFolder,
};

// Not an errno: a part to be put back is no longer the file the job left, as the job left it
// (another file took its path, or another program changed it), and was left alone.
inline constexpr int partReplaced = -1;

// Not an errno: a part the job moved aside to check it could not take its own name back, which
// another file took meanwhile; it stays in its folder under a name beginning
// ".tarvimo-putback-".
inline constexpr int partLeftAside = -2;

// "无法打开源文件“path”：reason", the reason in Chinese (see failureReason).
std::u16string fileFailureDetail(FileOperation operation, std::u16string_view path,
                                 int errorNumber);

// The reason alone, as fileFailureDetail words it for errorNumber: Chinese words for every value
// a file operation can meet, and a general phrase with the number for any other, so that no
// text of the system's (in English) reaches the user.
std::u16string failureReason(int errorNumber);

// A path that holds U+0000 cannot name a file: the detail for trying to use one.
std::u16string nulInPathDetail(FileOperation operation, std::u16string_view path);

// The path names a pipe, device or socket, not a file whose bytes can be counted and kept.
std::u16string notRegularDetail(FileOperation operation, std::u16string_view path);

// The source held fewer bytes than its length said when the job began.
std::u16string sourceShrankDetail(std::u16string_view sourcePath, std::int64_t expectedBytes,
                                  std::int64_t bytesRead);

// The text would make more parts than part numbers allow; nothing was written.
std::u16string tooManyPartsDetail(std::int64_t partCount, std::int32_t partLimit);

// A part path names the source file itself, which was left untouched.
std::u16string partIsSourceDetail(std::u16string_view partPath, std::u16string_view sourcePath);

// The name of a part (the lowest-numbered one the folder cannot hold) is too long for the volume
// the parts go to, or its path too long for the system; nothing was written.
std::u16string nameTooLongDetail(std::u16string_view partPath);

// A count of 0 characters per part makes no parts; nothing was written.
std::u16string zeroCountDetail();

// No output folder was given, and the parts go nowhere else; nothing was written.
std::u16string noOutputFolderDetail();

// The job was asked to stop; partsKept parts were finished before it and stay.
std::u16string stoppedDetail(std::int32_t partsKept);

// The source's text came out longer in the pass that writes than in the one that counted it,
// so it would make more than the partsCounted parts the job had checked; none past those was
// written.
std::u16string sourceChangedDetail(std::u16string_view sourcePath, std::int32_t partsCounted);

// The job ran out of memory, or met a failure of its own that no file operation explains; the
// part being written was put back.
std::u16string outOfMemoryDetail();
std::u16string unexpectedErrorDetail();

// A part that the job had to take back (the source proved to be in another encoding than the
// one it was first cut as, or a later part proved to be the source) could not be put back as
// it was; a sentence of its own, so that several follow one another.
// errorNumber may also be partReplaced or partLeftAside.
std::u16string notPutBackDetail(std::u16string_view partPath, int errorNumber);

// Added to a write failure when the part file could not be put back as it was; errorNumber as
// for notPutBackDetail.
std::u16string notRestoredNote(int errorNumber);

} // namespace tarvimo
