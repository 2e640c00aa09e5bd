/*
 * Checks toUtf8 and fromUtf8 on fixed texts: well-formed ones must convert exactly both ways, and
 * whatever has no form in the other encoding must come out as U+FFFD.
 */
#include "text_conv.h"

#include <gtest/gtest.h>
#include <string>

namespace tarvimo {
namespace {

struct Conversion {
    const char* name;
    std::u16string text;
    std::string utf8;
};

TEST(TextConversion, WellFormedTextsGoBothWays)
{
    // The EmbeddedNul case gives both strings a length of 3, since a literal alone would stop at
    // the NUL.
    const Conversion cases[] = {
        {"Empty", u"", ""},
        {"Ascii", u"/tmp/out/part1.txt", "/tmp/out/part1.txt"},
        {"Hanzi", u"/家/小说.txt", "/\xE5\xAE\xB6/\xE5\xB0\x8F\xE8\xAF\xB4.txt"},
        {"BeyondBmp", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"EmbeddedNul", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Conversion& c : cases) {
        EXPECT_EQ(toUtf8(c.text), c.utf8) << c.name;
        EXPECT_EQ(fromUtf8(c.utf8), c.text) << c.name;
    }
}

TEST(TextConversion, WhatCannotBeConvertedBecomesTheReplacementCharacter)
{
    // An unpaired surrogate has no UTF-8 form.
    EXPECT_EQ(toUtf8(u"a\xD800"
                     u"b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(toUtf8(u"\xDC00"), "\xEF\xBF\xBD");
    // Ill-formed UTF-8, as the system's texts may hold in another locale's encoding.
    EXPECT_EQ(fromUtf8("a\xFF"
                       "b"),
              u"a\xFFFD"
              u"b");
    // Two bytes with no UTF-8 reading give two replacement characters, one per byte.
    EXPECT_EQ(fromUtf8("\xD6\xD0"), u"\xFFFD\xFFFD");
    // A three-byte sequence cut off after two bytes gives one replacement character, not two.
    EXPECT_EQ(fromUtf8("\xE4\xB8"), u"\xFFFD");
}

} // namespace
} // namespace tarvimo
