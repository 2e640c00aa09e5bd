#include "file_failure.h"

#include "part_file.h"
#include "text_conv.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace tarvimo {

namespace {

std::u16string decimal(std::int64_t value)
{
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// The words before the path and after it, up to the reason.
std::u16string failurePrefix(FileOperation operation, std::u16string_view path)
{
    std::u16string_view before;
    std::u16string_view after = u"”：";
    switch (operation) {
    case FileOperation::openSource:
        before = u"无法打开源文件“";
        break;
    case FileOperation::inspectSource:
        before = u"无法获取源文件“";
        after = u"”的信息：";
        break;
    case FileOperation::readSource:
        before = u"无法读取源文件“";
        break;
    case FileOperation::openPart:
        before = u"无法打开分割文件“";
        break;
    case FileOperation::inspectPart:
        before = u"无法获取分割文件“";
        after = u"”的信息：";
        break;
    case FileOperation::writePart:
        before = u"无法写入分割文件“";
        break;
    case FileOperation::closePart:
        before = u"无法关闭分割文件“";
        break;
    }
    std::u16string text(before);
    text += path;
    text += after;
    return text;
}

} // namespace

namespace {

// Why a part could not be put back.
std::u16string putBackReason(int errorNumber)
{
    if (errorNumber == partReplaced) {
        return u"这个路径已换成了另一个文件，为保护那个文件，没有改动它";
    }
    return failureReason(errorNumber);
}

} // namespace

std::u16string failureReason(int errorNumber)
{
    switch (errorNumber) {
    case ENOENT:
        return u"文件或文件夹不存在";
    case EISDIR:
        return u"是一个文件夹";
    case ENOTDIR:
        return u"路径中有一部分不是文件夹";
    case EACCES:
    case EPERM:
        return u"没有访问权限";
    case ENOSPC:
    case EDQUOT:
        return u"磁盘空间不足";
    case EFBIG:
        return u"文件太大";
    case EROFS:
        return u"文件系统是只读的";
    case ENAMETOOLONG:
        return u"文件名或路径太长";
    default:
        break;
    }
    char buffer[256];
    // The GNU strerror_r may return a static text instead of filling the buffer.
    const char* systemText = strerror_r(errorNumber, buffer, sizeof buffer);
    return fromUtf8(systemText) + u"（错误号 " + decimal(errorNumber) + u"）";
}

std::u16string fileFailureDetail(FileOperation operation, std::u16string_view path, int errorNumber)
{
    return failurePrefix(operation, path) + failureReason(errorNumber);
}

std::u16string nulInPathDetail(FileOperation operation, std::u16string_view path)
{
    return failurePrefix(operation, path) + u"路径中含有空字符";
}

std::u16string notRegularDetail(FileOperation operation, std::u16string_view path)
{
    return failurePrefix(operation, path) + u"不是普通文件（是管道、设备或套接字）";
}

std::u16string sourceShrankDetail(std::u16string_view sourcePath, std::int64_t expectedBytes,
                                  std::int64_t bytesRead)
{
    return u"源文件“" + std::u16string(sourcePath) + u"”在读取时变短了：开始时有" +
           decimal(expectedBytes) + u"字节，只读到" + decimal(bytesRead) + u"字节";
}

std::u16string tooManyPartsDetail(std::int64_t partCount, std::int32_t partLimit)
{
    return u"源文件将分成" + decimal(partCount) + u"份，超过了" + decimal(partLimit) +
           u"份的上限，未写入任何文件。";
}

std::u16string partIsSourceDetail(std::u16string_view partPath, std::u16string_view sourcePath)
{
    return u"分割文件“" + std::u16string(partPath) + u"”就是源文件“" + std::u16string(sourcePath) +
           u"”本身，为保护源文件，没有向它写入任何内容。";
}

std::u16string zeroCountDetail()
{
    return u"每份分割文件的字数为0，无法分割，未写入任何文件。";
}

std::u16string stoppedDetail(std::int32_t partsKept)
{
    if (partsKept == 0) {
        return u"分割已停止，没有留下写完的分割文件";
    }
    return u"分割已停止，前" + decimal(partsKept) + u"份分割文件已经写完并保留";
}

std::u16string sourceChangedDetail(std::u16string_view sourcePath, std::int32_t partsCounted)
{
    return u"源文件“" + std::u16string(sourcePath) +
           u"”在分割时被改动了：它的文字比开始时算出的多，超过了" + decimal(partsCounted) +
           u"份，多出的部分没有写入";
}

std::u16string outOfMemoryDetail()
{
    return u"内存不足，分割无法继续";
}

std::u16string unexpectedErrorDetail()
{
    return u"分割时出现了意外的错误，无法继续";
}

std::u16string notPutBackDetail(std::u16string_view partPath, int errorNumber)
{
    return u"无法把分割文件“" + std::u16string(partPath) + u"”恢复成原来的样子：" +
           putBackReason(errorNumber) + u"。";
}

std::u16string notRestoredNote(int errorNumber)
{
    return u"；也未能把它恢复成原来的样子：" + putBackReason(errorNumber);
}

} // namespace tarvimo
