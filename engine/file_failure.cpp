/*
 * Builds the Chinese failure texts that a job reports to its user. failurePrefix chooses the words
 * before and after a path for each file operation, failureReason turns an error number into a
 * short phrase, and fileFailureDetail joins the two. The other functions wrap fixed sentences
 * around paths and counts. putBackReason checks two codes of its own, partReplaced and
 * partLeftAside, before it consults the error table. No state is shared, and each call returns a
 * new string.
 */
#include "file_failure.h"

#include "text_conv.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvimo {

namespace {

// to_string gives ASCII digits and any minus sign, and each one is widened to a single char16_t
// unit, so -5 becomes u"-5" with no locale involved.
std::u16string decimal(std::int64_t value)
{
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// The words before the path and after it, up to the reason.
std::u16string failurePrefix(FileOperation operation, std::u16string_view path)
{
    // after starts as the closing quote plus colon; only the inspect and sync operations replace
    // it with longer words that end in the colon.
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
    case FileOperation::syncPart:
        before = u"无法把分割文件“";
        after = u"”完整写入存储设备：";
        break;
    case FileOperation::syncFolder:
        before = u"无法把输出文件夹“";
        after = u"”中的文件列表完整写入存储设备：";
        break;
    }
    // The result is before + path + after. For example, openSource with path a.txt gives
    // 无法打开源文件“a.txt”：, ready for a reason to be appended.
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
    // The job's own codes are tested before the system table, so they win even if one happens to
    // share a value with a system error number.
    if (errorNumber == partReplaced) {
        return u"它已换成了另一个文件，或已被其他程序改动，为保护其中的内容，没有改动它";
    }
    if (errorNumber == partLeftAside) {
        return u"另一个文件占用了它的名字，它留在同一文件夹中，名字以“.tarvimo-putback-”开头";
    }
    return failureReason(errorNumber);
}

} // namespace

// Several error numbers map to one phrase (EACCES and EPERM, for instance). A number that is not
// listed falls through to the unknown-error text carrying its value, so 9999 gives 未知错误（错误号 9999）.
std::u16string failureReason(int errorNumber)
{
    // The user reads these, never the system's English: what a file operation can meet on a
    // local disk, a removable one pulled out mid-job, or a network share.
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
    case EIO:
        return u"读写设备时出错，设备可能已断开或损坏";
    case ENODEV:
    case ENOTCONN:
    case ESHUTDOWN:
        return u"设备已断开或无法访问";
    case ENXIO:
        return u"设备或地址不存在，或设备已断开";
    case ENOMEDIUM:
        return u"驱动器中没有存储介质，存储卡或光盘可能已取出";
    case EMEDIUMTYPE:
        return u"存储介质的类型不对";
    case ESTALE:
        return u"文件已失效，可能已被删除或磁盘已重新连接";
    case ENOLINK:
    case ECOMM:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETDOWN:
    case ENETUNREACH:
        return u"与存放文件的设备或网络的连接已断开";
    case ECONNRESET:
    case ECONNABORTED:
    case ENETRESET:
        return u"网络连接被中断";
    case ECONNREFUSED:
        return u"网络连接被拒绝";
    case EREMOTEIO:
        return u"远程设备读写出错";
    case ETIMEDOUT:
        return u"操作超时";
    case EAGAIN:
        return u"资源暂时不可用，请稍后再试";
    case EBUSY:
        return u"文件或设备正忙";
    case ETXTBSY:
        return u"文件正被运行中的程序使用";
    case EMFILE:
        return u"本程序打开的文件太多";
    case ENFILE:
        return u"系统打开的文件太多";
    case ENOMEM:
        return u"内存不足";
    case ENOBUFS:
        return u"系统缓冲空间不足";
    case ELOOP:
        return u"符号链接层数太多，可能链接成了环";
    case EINVAL:
        return u"文件名无效，或文件系统不支持这一操作";
    case EILSEQ:
        return u"文件名含有文件系统不能保存的字符";
    case EBADF:
        return u"文件句柄无效";
    case EOVERFLOW:
        return u"文件太大，超出了能处理的范围";
    case EXDEV:
        return u"不能跨磁盘进行这一操作";
    case ECANCELED:
        return u"操作已取消";
    case EINTR:
        return u"操作被中断";
    case EEXIST:
        return u"文件已存在";
    case ENOTEMPTY:
        return u"文件夹不是空的";
    case EMLINK:
        return u"链接数太多";
    case ENOTSUP:
        return u"文件系统不支持这一操作";
    case ENOSYS:
        return u"系统不支持这一操作";
    case ENOLCK:
        return u"没有可用的文件锁";
    case EDEADLK:
        return u"文件锁会造成死锁";
    case ESPIPE:
        return u"文件不能随机读写";
    case EPIPE:
        return u"管道的另一端已关闭";
    case EFAULT:
        return u"内存地址无效";
    case ERANGE:
        return u"数值超出范围";
    case EUCLEAN:
    case EBADMSG:
        return u"文件系统已损坏，需要修复";
    case ENOKEY:
    case EKEYEXPIRED:
    case EKEYREVOKED:
    case EKEYREJECTED:
        return u"缺少访问加密文件所需的密钥";
    default:
        break;
    }
    return u"未知错误（错误号 " + decimal(errorNumber) + u"）";
}

// For a failed system call: the operation's prefix and the path, followed by the phrase for the
// error number that the call left.
std::u16string fileFailureDetail(FileOperation operation, std::u16string_view path, int errorNumber)
{
    return failurePrefix(operation, path) + failureReason(errorNumber);
}

// Uses the same prefix but a fixed reason, for a path holding a NUL character, which no system
// path can carry because it ends a C string.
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
    // Both counts are printed in decimal. For example, an expected size of 100 with 60 bytes read
    // gives …开始时有100字节，只读到60字节.
    return u"源文件“" + std::u16string(sourcePath) + u"”在读取时变短了：开始时有" +
           decimal(expectedBytes) + u"字节，只读到" + decimal(bytesRead) + u"字节";
}

std::u16string tooManyPartsDetail(std::int64_t partCount, std::int32_t partLimit)
{
    // partCount is 64-bit, so a count well past the 32-bit part limit still prints whole.
    return u"源文件将分成" + decimal(partCount) + u"份，超过了" + decimal(partLimit) +
           u"份的上限，未写入任何文件。";
}

std::u16string partIsSourceDetail(std::u16string_view partPath, std::u16string_view sourcePath)
{
    return u"分割文件“" + std::u16string(partPath) + u"”就是源文件“" + std::u16string(sourcePath) +
           u"”本身，为保护源文件，没有向它写入任何内容。";
}

std::u16string nameTooLongDetail(std::u16string_view partPath)
{
    return u"分割文件“" + std::u16string(partPath) +
           u"”的文件名或路径太长，输出文件夹所在的磁盘无法保存它，未写入任何文件。";
}

std::u16string zeroCountDetail()
{
    return u"每份分割文件的字数为0，无法分割，未写入任何文件。";
}

std::u16string noOutputFolderDetail()
{
    return u"没有选择输出目录，未写入任何文件。";
}

std::u16string stoppedDetail(std::int32_t partsKept)
{
    // When no parts are kept, a separate sentence says that none remain, rather than saying the
    // first 0 were kept.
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
    // A standalone sentence that ends in a full stop, naming the part that could not be put back
    // and the reason.
    return u"无法把分割文件“" + std::u16string(partPath) + u"”恢复成原来的样子：" +
           putBackReason(errorNumber) + u"。";
}

std::u16string notRestoredNote(int errorNumber)
{
    // Starts with a semicolon and has no full stop, so it can be appended to a detail that is
    // already written.
    return u"；也未能把它恢复成原来的样子：" + putBackReason(errorNumber);
}

} // namespace tarvimo
