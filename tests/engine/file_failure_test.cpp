/*
 * Checks that errno values become Chinese reasons a user can read, and that a file failure detail
 * joins an operation phrase, the quoted path and that reason. One test pins a fixed reason to each
 * error in a table of rarer errors. Another shows that a number with no reason of its own is named
 * by its value, zero and negatives included. A sweep over errnos 1 to 133 makes sure no reason is
 * empty or carries a Latin letter. The last test fixes the whole detail for four file operations.
 */
#include "file_failure.h"
#include "test_files.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>

namespace tarvimo {
namespace {

using testing::u16;

// What the user reads when a removable disk is pulled out, a network share drops, or a file
// system answers with something rarer than a missing file.
TEST(FailureReason, NamesTheRareErrorsInChinese)
{
    // Each case pairs an errno with the reason expected, written as a narrow literal and passed
    // through u16 before it is compared with the UTF-16 result.
    struct Case {
        int errorNumber;
        const char* reason;
    };
    // Several errnos share one reason, such as ENOTCONN, ENODEV and ESHUTDOWN, which all read as a
    // device that is gone. On Linux, EAGAIN and EWOULDBLOCK are the same number, so that entry is
    // simply checked twice.
    const Case cases[] = {
        {EIO, "读写设备时出错，设备可能已断开或损坏"},
        {ENOTCONN, "设备已断开或无法访问"},
        {ENODEV, "设备已断开或无法访问"},
        {ESHUTDOWN, "设备已断开或无法访问"},
        {ENXIO, "设备或地址不存在，或设备已断开"},
        {ENOMEDIUM, "驱动器中没有存储介质，存储卡或光盘可能已取出"},
        {EMEDIUMTYPE, "存储介质的类型不对"},
        {ESTALE, "文件已失效，可能已被删除或磁盘已重新连接"},
        {ENOLINK, "与存放文件的设备或网络的连接已断开"},
        {EHOSTDOWN, "与存放文件的设备或网络的连接已断开"},
        {ECONNRESET, "网络连接被中断"},
        {EREMOTEIO, "远程设备读写出错"},
        {ETIMEDOUT, "操作超时"},
        {EAGAIN, "资源暂时不可用，请稍后再试"},
        {EWOULDBLOCK, "资源暂时不可用，请稍后再试"},
        {EBUSY, "文件或设备正忙"},
        {ETXTBSY, "文件正被运行中的程序使用"},
        {EMFILE, "本程序打开的文件太多"},
        {ENFILE, "系统打开的文件太多"},
        {ENOMEM, "内存不足"},
        {ELOOP, "符号链接层数太多，可能链接成了环"},
        {EINVAL, "文件名无效，或文件系统不支持这一操作"},
        {EILSEQ, "文件名含有文件系统不能保存的字符"},
        {EBADF, "文件句柄无效"},
        {EOVERFLOW, "文件太大，超出了能处理的范围"},
        {EXDEV, "不能跨磁盘进行这一操作"},
        {ECANCELED, "操作已取消"},
        {EUCLEAN, "文件系统已损坏，需要修复"},
        {ENOKEY, "缺少访问加密文件所需的密钥"},
        {ENAMETOOLONG, "文件名或路径太长"},
        {ENOSPC, "磁盘空间不足"},
    };
    for (const Case& c : cases) {
        // The errno is streamed on failure because the Chinese text alone would not show which
        // entry went wrong.
        EXPECT_EQ(failureReason(c.errorNumber), u16(c.reason)) << "errno " << c.errorNumber;
    }
}

TEST(FailureReason, GivesAnUnknownErrorItsNumber)
{
    // Zero is not an error, yet it still gets the unknown form with its number rather than an
    // empty or odd text.
    EXPECT_EQ(failureReason(0), u"未知错误（错误号 0）");
    EXPECT_EQ(failureReason(9999), u"未知错误（错误号 9999）");
    // A negative number keeps its sign in the text, so -5 reads as -5.
    EXPECT_EQ(failureReason(-5), u"未知错误（错误号 -5）");
}

// The system's own texts are English: none of them may reach a reason, whatever the errno.
TEST(FailureReason, NeverCarriesTheSystemsEnglishText)
{
    // For each number in the range, the reason must be non-empty and hold no ASCII letter. Any
    // letter would mean the system's English message leaked through.
    for (int errorNumber = 1; errorNumber <= 133; ++errorNumber) {
        const std::u16string reason = failureReason(errorNumber);
        EXPECT_FALSE(reason.empty()) << "errno " << errorNumber;
        for (const char16_t c : reason) {
            EXPECT_FALSE((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))
                << "errno " << errorNumber << ": " << toUtf8(reason);
        }
    }
}

TEST(FileFailureDetail, PutsTheReasonAfterTheOperationAndPath)
{
    // The operation phrase comes first, then the path in curly quotes exactly as given (Chinese
    // characters included), then a full-width colon and the reason.
    EXPECT_EQ(fileFailureDetail(FileOperation::writePart, u"/媒体/U盘/第1.txt", ENOTCONN),
              u"无法写入分割文件“/媒体/U盘/第1.txt”：设备已断开或无法访问");
    // 250 has no reason of its own, so the unknown form with its number follows the colon.
    EXPECT_EQ(fileFailureDetail(FileOperation::inspectSource, u"/a.txt", 250),
              u"无法获取源文件“/a.txt”的信息：未知错误（错误号 250）");
    // syncPart and syncFolder word the operation as getting data fully onto the storage device.
    // For the folder, what is named is the folder's file list.
    EXPECT_EQ(
        fileFailureDetail(FileOperation::syncPart, u"/媒体/U盘/第2.txt", EIO),
        u"无法把分割文件“/媒体/U盘/第2.txt”完整写入存储设备：读写设备时出错，设备可能已断开或损坏");
    EXPECT_EQ(fileFailureDetail(FileOperation::syncFolder, u"/媒体/U盘", ENODEV),
              u"无法把输出文件夹“/媒体/U盘”中的文件列表完整写入存储设备：设备已断开或无法访问");
}

} // namespace
} // namespace tarvimo
