#pragma once

#include <string_view>

namespace tarvimo {

// The texts checkRequest refuses with, in the order its checks are made. The window shows them
// as they stand, so the quotation marks and exclamation marks are the full-width ones.
inline constexpr std::u16string_view kNoSourceMessage = u"请选择文件";
inline constexpr std::u16string_view kNoCountMessage = u"请输入分割文件的字数";
inline constexpr std::u16string_view kNoBaseNameMessage = u"请输入分割文件的名称";
inline constexpr std::u16string_view kCountNotNumericMessage =
    u"请在“每份分割文件的字数”中输入数字！";
// A count that rounds to zero would make parts of no characters, and a count beyond the signed
// 32-bit range cannot be held; both are refused before any job starts.
inline constexpr std::u16string_view kCountZeroMessage = u"“每份分割文件的字数”不能为0！";
inline constexpr std::u16string_view kCountOutOfRangeMessage =
    u"“每份分割文件的字数”必须在-2147483648到2147483647之间！";
// An empty output folder would put the parts at the root of the file system, which no reader
// means; asked for last, so that every refusal before it stays as it was.
inline constexpr std::u16string_view kNoOutputFolderMessage = u"请选择输出目录";

} // namespace tarvimo
