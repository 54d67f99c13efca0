// The text forms of the registry backings: REGEDIT4 lines and Desktop Entry
// Exec quoting; keys other than the program's cannot be opened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Option/RegistryKeys.h"
#include "platform/registry.h"

namespace {

using plat::RegType;
using plat::RegValue;

const std::string kSection = "HKEY_CURRENT_USER\\Software\\Quorvin\\Larkpen\\PellamSetting";

const RegValue* Find(const std::vector<RegValue>& values, const std::string& name) {
    for (const RegValue& v : values) {
        if (v.Name == name) return &v;
    }
    return nullptr;
}

TEST(RegFileText, EscapesRoundTrip) {
    const std::vector<std::string> texts = {
        "",
        "plain",
        "back\\slash",
        "quo\"te",
        "\\\"\\\\\"",
        "line\r\nbreak",
        "trailing backslash\\",
        "\xC4\xE3\xBA\xC3 GBK bytes",
        "= ; [not a section]",
    };
    std::vector<RegValue> values;
    for (size_t i = 0; i < texts.size(); ++i) {
        values.push_back(RegValue{"N" + std::to_string(i) + "\"\\", RegType::String, texts[i], 0});
    }
    values.push_back(RegValue{"Num", RegType::DWord, "", 0xFFFFFFFFu});
    values.push_back(RegValue{"Zero", RegType::DWord, "", 0});
    std::string file = plat::FormatRegFile(values, kSection);
    std::vector<RegValue> back = plat::ParseRegFile(file, kSection);
    ASSERT_EQ(back.size(), values.size()) << file;
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(back[i].Name, values[i].Name);
        EXPECT_EQ(back[i].Type, values[i].Type);
        EXPECT_EQ(back[i].Text, values[i].Text);
        EXPECT_EQ(back[i].Number, values[i].Number);
    }
}

TEST(RegFileText, WritesTheExportSyntax) {
    std::vector<RegValue> values = {{"HttpServer", RegType::String, "a\\b\"c", 0},
                                    {"POP3Port", RegType::DWord, "", 110}};
    EXPECT_EQ(plat::FormatRegFile(values, kSection),
              "REGEDIT4\n\n[" + kSection +
                  "]\n\"HttpServer\"=\"a\\\\b\\\"c\"\n\"POP3Port\"=dword:0000006e\n");
}

struct LineCase {
    const char* name;
    const char* line;
    bool taken;
    RegType type;
    const char* text;
    uint32_t number;
};

const LineCase kLineCases[] = {
    {"text", "\"V\"=\"abc\"", true, RegType::String, "abc", 0},
    {"dword", "\"V\"=dword:0000006e", true, RegType::DWord, "", 110},
    {"dword_upper", "\"V\"=DWORD:FFFFFFFF", true, RegType::DWord, "", 0xFFFFFFFFu},
    {"dword_short", "\"V\"=dword:1f", true, RegType::DWord, "", 31},
    {"spaces", "  \"V\" = \"x y\"  ", true, RegType::String, "x y", 0},
    {"crlf", "\"V\"=\"abc\"\r", true, RegType::String, "abc", 0},
    {"binary_kept_raw", "\"V\"=hex:01,02", true, RegType::Other, "hex:01,02", 0},
    {"dword_too_long", "\"V\"=dword:000000001", false, RegType::None, "", 0},
    {"dword_not_hex", "\"V\"=dword:12g4", false, RegType::None, "", 0},
    {"dword_empty", "\"V\"=dword:", false, RegType::None, "", 0},
    {"unterminated", "\"V\"=\"abc", false, RegType::None, "", 0},
    {"unknown_escape", "\"V\"=\"a\\qb\"", false, RegType::None, "", 0},
    {"junk_after", "\"V\"=\"abc\" junk", false, RegType::None, "", 0},
    {"no_equals", "\"V\" \"abc\"", false, RegType::None, "", 0},
    {"bare_name", "V=\"abc\"", false, RegType::None, "", 0},
    {"bare_number", "\"V\"=110", false, RegType::None, "", 0},
};

class RegLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(RegLine, ParsesOrSkips) {
    const LineCase& c = GetParam();
    std::string file = "REGEDIT4\n[" + kSection + "]\n" + c.line + "\n\"After\"=dword:00000001\n";
    std::vector<RegValue> values = plat::ParseRegFile(file, kSection);
    const RegValue* v = Find(values, "V");
    ASSERT_EQ(v != nullptr, c.taken);
    if (v) {
        EXPECT_EQ(v->Type, c.type);
        EXPECT_EQ(v->Text, c.text);
        EXPECT_EQ(v->Number, c.number);
    }
    // a line that cannot be read never stops the reading
    ASSERT_NE(Find(values, "After"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, RegLine, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RegFileText, ToleratesHandEditing) {
    std::string file =
        "\xEF\xBB\xBFREGEDIT4\r\n"
        "\r\n"
        "; my settings\r\n"
        "[HKEY_CURRENT_USER\\SOFTWARE\\Quorvin\\Larkpen\\PellamSetting]\r\n"
        "   ; an indented comment\r\n"
        "\"A\"=\"1\"\r\n"
        "\r\n"
        "\"B\"=hex:01,02,\\\r\n"
        "  03,04\r\n"
        "[HKEY_CURRENT_USER\\Software\\Other]\r\n"
        "\"C\"=\"other key\"\r\n"
        "[" +
        kSection +
        "]\r\n"
        "\"a\"=\"2\"\r\n"
        "\"D\"=dword:00000005\r\n"
        "\"D\"=-\r\n";
    std::vector<RegValue> values = plat::ParseRegFile(file, kSection);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].Name, "a");  // the later line of the same name wins
    EXPECT_EQ(values[0].Text, "2");
    EXPECT_EQ(values[1].Name, "B");
    EXPECT_EQ(values[1].Text, "hex:01,02,03,04");
}

// A hex value whose last line still ends in a backslash at the end of the
// file: the backslash goes, so that writing the file again does not join the
// next value onto it.
TEST(RegFileText, ContinuationAtTheEndOfTheFile) {
    const std::string file = "\"X\"=hex\n\"\"=\"\"\n\"X\"=hex:01,\\\\";
    const std::vector<RegValue> values = plat::ParseRegFile(file, kSection);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].Name, "X");
    EXPECT_EQ(values[0].Text, "hex:01,");
    const std::vector<RegValue> again =
        plat::ParseRegFile(plat::FormatRegFile(values, kSection), kSection);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].Text, "hex:01,");
    EXPECT_EQ(again[1].Name, "");
    EXPECT_EQ(again[1].Text, "");
}

// A blank (here a carriage return) between two closing backslashes goes
// with them: the value reads the same once written again.
TEST(RegFileText, ContinuationAfterABlankAtTheEndOfTheFile) {
    const std::string file = "\"\"=hex\\\r\\";
    const std::vector<RegValue> values = plat::ParseRegFile(file, kSection);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].Text, "hex");
    const std::vector<RegValue> again =
        plat::ParseRegFile(plat::FormatRegFile(values, kSection), kSection);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].Text, "hex");
}

// Every spelling the value reader takes as hex (blanks after "=", any case)
// continues over a closing backslash the same way, so that a hand-written
// value reads the same once the file is written again.
TEST(RegFileText, HexContinuesInEverySpellingTheReaderTakes) {
    const char* const spellings[] = {"=hex:01,\\",     "= hex:01,\\",   "=\thex:01,\\",
                                     "=\t\thex:01,\\", "= \thex:01,\\", "=HEX:01,\\",
                                     "=\tHex(2):01,\\"};
    for (const char* spelling : spellings) {
        SCOPED_TRACE(spelling);
        const std::string file = std::string("\"B\"") + spelling + "\n  02\n\"C\"=\"c\"\n";
        const std::vector<RegValue> values = plat::ParseRegFile(file, kSection);
        ASSERT_EQ(values.size(), 2u);
        EXPECT_EQ(values[0].Name, "B");
        EXPECT_EQ(values[0].Text.substr(values[0].Text.find(':')), ":01,02");
        EXPECT_EQ(values[1].Text, "c");
        const std::vector<RegValue> again =
            plat::ParseRegFile(plat::FormatRegFile(values, kSection), kSection);
        ASSERT_EQ(again.size(), 2u);
        EXPECT_EQ(again[0].Text, values[0].Text);
        EXPECT_EQ(again[1].Text, "c");
    }
    // Blanks before a backslash that ends the file: the same as without them.
    const std::vector<RegValue> last = plat::ParseRegFile("\"H\"=\t\thex\\\n\n", kSection);
    ASSERT_EQ(last.size(), 1u);
    const std::vector<RegValue> again =
        plat::ParseRegFile(plat::FormatRegFile(last, kSection), kSection);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].Text, last[0].Text);
}

TEST(DesktopExec, QuotesOnePath) {
    // quoting rule first, then the string escapes double every backslash
    EXPECT_EQ(plat::DesktopExecQuote("/usr/bin/larkpen"), "\"/usr/bin/larkpen\"");
    EXPECT_EQ(plat::DesktopExecQuote("/opt/a b/$x%`\"\\"),
              "\"/opt/a b/\\\\$x%%\\\\`\\\\\"\\\\\\\\\"");
}

TEST(DesktopExec, RoundTrips) {
    const char* paths[] = {
        "/usr/bin/larkpen", "/home/u/My Programs/larkpen", "/tmp/$HOME/`id`/x", "/tmp/100%/x",
        "/tmp/a\"b\\c",     "/tmp/tab\there/new\nline",
    };
    for (const char* p : paths) {
        std::optional<std::string> back = plat::DesktopExecUnquote(plat::DesktopExecQuote(p));
        ASSERT_TRUE(back.has_value()) << p;
        EXPECT_EQ(*back, p);
    }
}

TEST(DesktopExec, ReadsHandWrittenEntries) {
    EXPECT_EQ(plat::DesktopExecUnquote("/usr/bin/larkpen -show").value_or("?"), "/usr/bin/larkpen");
    EXPECT_EQ(plat::DesktopExecUnquote("\"/a b/c\" %u").value_or("?"), "/a b/c");
    EXPECT_FALSE(plat::DesktopExecUnquote("\"/never/closed").has_value());
    EXPECT_FALSE(plat::DesktopExecUnquote("").has_value());
    EXPECT_FALSE(plat::DesktopExecUnquote("/bin/x\\").has_value());
}

TEST(RegistryKeys, UnknownKeysCannotBeOpened) {
    EXPECT_EQ(OpenRegistryKey("Software\\Elsewhere", true), nullptr);
}

}  // namespace
