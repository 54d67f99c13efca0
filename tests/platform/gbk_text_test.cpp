// GBK status texts as UTF-8, byte for byte the same on every system.
#include "platform/gbk_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TGbkCase {
    const char* Gbk;
    const char* Utf8;
};

constexpr TGbkCase kGbkCases[] = {
    {"", ""},
    {"plain ASCII", "plain ASCII"},
    {"\xD5\xFD\xD4\xDA\xB5\xC7\xC2\xBC", "正在登录"},
    {"\xD6\xD0\xCE\xC4 ok", "中文 ok"},
    {"\xFF"
     "a",
     "\xEF\xBF\xBD"
     "a"},                                     // not GBK
    {"ab\xD6", "ab\xEF\xBF\xBD"},              // a lead byte with nothing after it
    {"\x81\x20", "\xEF\xBF\xBD "},             // a lead byte, then no trail byte
    {"\x81\x40", "\xE4\xB8\x82"},              // the first character
    {"\x80", "\xE2\x82\xAC"},                  // the euro sign, one byte
    {"\xA6\xE0", "\xEF\xB8\xB5"},              // a vertical form
    {"\xFE\x4F", "\xEF\xA8\xA9"},              // a compatibility ideograph
    {"\xFE\x50", "\xEF\xBF\xBDP"},             // past the last one of its row
    {"\xD7\xFA", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // a hole in the table
    // the user-defined areas are no text (code page 936 has private-use
    // characters there, iconv's GBK nothing): each lead byte becomes U+FFFD
    {"\xAA\xA1", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"\xA1\x40", "\xEF\xBF\xBD@"},
    // the byte after a replaced one starts the next try: A1 D6 is a pair
    {"\xF8\xA1\xD6\xD0", "\xEF\xBF\xBD≈\xEF\xBF\xBD"},
};

TEST(GbkText, ConvertsToUtf8AndReplacesWhatIsNotGbk) {
    for (const TGbkCase& c : kGbkCases) EXPECT_EQ(plat::GbkToUtf8(c.Gbk), c.Utf8) << c.Gbk;
}

struct TUtf8Case {
    const char* Text;
    bool IsUtf8;
};

constexpr TUtf8Case kUtf8Cases[] = {
    {"", true},
    {"ASCII", true},
    {"正在登录服务器...", true},
    {"\xF0\x9F\x98\x80", true},   // U+1F600
    {"\xD5\xFD\xD4\xDA", false},  // GBK
    {"\xC0\xAF", false},          // overlong "/"
    {"\xED\xA0\x80", false},      // a surrogate
    {"\xE6\xAD", false},          // cut off
    {"\xF4\x90\x80\x80", false},  // past U+10FFFF
};

TEST(GbkText, TellsUtf8FromGbk) {
    for (const TUtf8Case& c : kUtf8Cases) EXPECT_EQ(plat::IsUtf8(c.Text), c.IsUtf8) << c.Text;
    // Status texts: UTF-8 is kept, GBK converted.
    EXPECT_EQ(plat::StatusTextToUtf8("正在登录服务器..."), "正在登录服务器...");
    EXPECT_EQ(plat::StatusTextToUtf8("\xD5\xFD\xD4\xDA\xB5\xC7\xC2\xBC"), "正在登录");
}

}  // namespace
