/*
 * Feeds INI text to IniText::Parse and checks what Get reads, what With writes and which line
 * error() names, with QSettings as the measure. Parse takes broken text too: it records the first
 * line at fault and goes on, so Get still answers while With throws Failure. With hands back the
 * edited text, so an edit is checked by parsing that text again. The last test also puts its files
 * in a temporary directory and reads them through IniFileStore.
 */
#include "backends/linux/ini_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "backends/linux/ini_file_store.h"
#include "fakes/fakes.h"
#include "platform/failure.h"

namespace zr806 {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

// Values as QSettings reads them (each row checked against QSettings(IniFormat)):
// escapes, quotes, a ';' comment, lists joined by ',', the '@' forms; '#' after a
// value is part of it.
TEST(IniText, ReadsValuesAsQSettingsDoes) {
  // The value is optional to keep a key that reads as absent, as K=@Invalid() does, apart from one
  // that is there but empty, as K= is. A backslash before a letter that forms no escape takes the
  // letter with it, and \x without hex digits gives nothing, so C:\dir\x reads as C:ir. Blanks
  // around a list item go unless they are quoted: 1, 5 gives 1,5.
  const struct {
    std::string line;
    std::optional<std::string> value;
  } rows[] = {
      {"K=60", "60"},
      {"K = 60 ", "60"},
      {"\tK\t=\t60\t", "60"},
      {"K=C:\\dir\\x", "C:ir"},
      {"K=\\x35", "5"},
      {"K=\\x0035", "5"},
      {"K=\\x4a\\x4B", "JK"},
      {"K=\\101", "A"},
      {"K=\\q5", "5"},
      {"K=\\\"", "\""},
      {"K=back\\", "back"},
      {"K=3\\\n0", "30"},
      {"K=3\\\r\n0", "30"},
      {"K=1,5", "1,5"},
      {"K=1, 5", "1,5"},
      {"K=\" a \" , b", " a ,b"},
      {"K=1,", "1,"},
      {"K=\"1,2\"", "1,2"},
      {"K=5;x", "5"},
      {"K=5 ; note", "5"},
      {"K=\"5;x\" ; note", "5;x"},
      {"K=30 # half", "30 # half"},
      {"K=a%20b", "a%20b"},
      {"K=\"12\"", "12"},
      {"K=\" 0\"", " 0"},
      {"K=\"1\" 2 \"3\"", "12 3"},
      {"K==", "="},
      {"K=a=b", "a=b"},
      {"K=", ""},
      {"K=\xc3\xbc", "\xc3\xbc"},
      {"K=@x", "@x"},
      {"K=@@x", "@x"},
      {"K=@@a,@@b", "@a,@b"},
      {"K=@String(7)", "7"},
      {"K=@ByteArray(8)", "8"},
      {"K=@Invalid()", std::nullopt},
      {"K=@Rect(1 2 3 4)", ""},
      {"K=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x1e)", "30"},
      {"K=@Variant(\\0\\0\\0\\x2\\xff\\xff\\xff\\xf4)", "-12"},
      {"K=@Variant(\\0\\0\\0\\x6@>\\0\\0\\0\\0\\0\\0)", "30"},
      {"K=@Variant(\\0\\0\\0\\x26\\x3d\\xcc\\xcc\\xcd)", "0.10000000149011612"},
      {"K=@Variant(\\0\\0\\0\\x1\\x1)", "true"},
      {"K=@Variant(\\0\\0\\0\\n\\0\\0\\0\\x4\\0\\x35\\0\\x36)", "56"},
      {"K=@Variant(x)", "@Variant(x)"},  // no kind that QSettings reads as one text
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    const IniText ini = IniText::Parse("[S]\n" + row.line + "\n");
    EXPECT_FALSE(ini.error());
    EXPECT_EQ(ini.Get("S", "K"), row.value);
  }
  // A value ends at a NUL (the line is one that cannot be read).
  EXPECT_EQ(IniText::Parse("[S]\nK=30\0junk\n"s).Get("S", "K"), "30");
}

// Names are unescaped, then match exactly; the last occurrence counts, in the
// section's blocks taken together.
TEST(IniText, NamesAreUnescapedAndMatchExactlyAndTheLastOccurrenceCounts) {
  // [ S ] is S once trimmed and [%53] is S once unescaped, so their keys join the first block. The
  // hex number after %U may have a blank or 0x before it: %U0031, %U 032 and %U0x33 give 1, 2 and
  // 3.
  const IniText ini = IniText::Parse(
      "top=0\n[S]\nkey with space=1\nKey%20b=2\nk=first\n[T]\nk=other\n[ S ]\nk=last\nK=upper\n"
      "[%53]\nk%U0031=u\nk%U 032=v\nk%U0x33=w\nk%4=x\n[General]\ng=1\n[%general]\ng=2\n");
  ASSERT_FALSE(ini.error());
  // A key above the first header and one under [General] share the section with the empty name;
  // [%general] is how a section called general is reached.
  EXPECT_EQ(ini.Get("", "top"), "0");
  EXPECT_EQ(ini.Get("", "g"), "1");
  EXPECT_EQ(ini.Get("general", "g"), "2");
  EXPECT_EQ(ini.Get("S", "key with space"), "1");
  EXPECT_EQ(ini.Get("S", "Key b"), "2");
  // Only the file's side is unescaped, not the name given to Get.
  EXPECT_EQ(ini.Get("S", "Key%20b"), std::nullopt);
  EXPECT_EQ(ini.Get("S", "k"), "last");
  EXPECT_EQ(ini.Get("S", "K"), "upper");
  EXPECT_EQ(ini.Get("S", "k1"), "u");
  EXPECT_EQ(ini.Get("S", "k2"), "v");
  EXPECT_EQ(ini.Get("S", "k3"), "w");
  // %4 has one hex digit where two are needed, so it stays as it is.
  EXPECT_EQ(ini.Get("S", "k%4"), "x");
  EXPECT_EQ(ini.Get("T", "k"), "other");
  EXPECT_EQ(ini.Get("s", "k"), std::nullopt);
}

// QSettings reads a section only when no other comes between it and the key in
// its order: "[Startup/P]" hides [Startup]'s UpdatePeriod, not its Offset.
TEST(IniText, ASectionThatQSettingsPutsBeforeTheKeyHidesIt) {
  // In order the names run Startup, Startup/Offset, Startup/P, Startup/UpdatePeriod, Startup/x.
  // Startup/P falls between the section and UpdatePeriod but after Offset, and Startup/x comes
  // after both keys, so it hides neither.
  const IniText ini =
      IniText::Parse("[Startup]\nUpdatePeriod=5\nOffset=3\n[Startup/P]\n[Startup/x]\n");
  EXPECT_EQ(ini.Get("Startup", "UpdatePeriod"), std::nullopt);
  EXPECT_EQ(ini.Get("Startup", "Offset"), "3");
  // A new value would be hidden just as the old one is, so With refuses the edit.
  EXPECT_THROW(ini.With("Startup", "UpdatePeriod", "6"), Failure);
}

// What follows the first ']' is dropped, be it a comment, another header or stray words, and the
// name before it is trimmed and unescaped. A header without a ']' still opens a section by the
// name it has, but counts as an error.
TEST(IniText, SectionHeaderEndsAtItsFirstBracket) {
  const struct {
    const char* header;
    const char* section;
    bool error = false;
  } rows[] = {
      {"[S] ; main", "S"},
      {"[S];", "S"},
      {"\t[ S ]\t; a ; b", "S"},
      {"[S] # timing", "S"},
      {"[S] main", "S"},
      {"[S] ; [T]", "S"},
      {"[a]b]", "a"},
      {"[Start%75p]", "Startup"},
      {"[a;b]", "a", true},  // the ';' ends the line, which has no ']'
      {"[S", "S", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.header);
    const IniText ini = IniText::Parse(std::string(row.header) + "\nK=1\n");
    EXPECT_EQ(ini.error().has_value(), row.error);
    EXPECT_EQ(ini.Get(row.section, "K"), "1");
  }
}

// A line that cannot be read, or that QSettings reads oddly (a quote never closed),
// is named, the rest is read, and nothing is edited.
TEST(IniText, ALineThatCannotBeReadIsNamedAndTheRestIsRead) {
  const struct {
    // A std::string, not a char pointer, because some rows hold a NUL that would cut a pointer's
    // text short.
    std::string text;
    int line;
    std::optional<std::string> period;
  } rows[] = {
      {"[Startup]\nUpdatePeriod=60\nstray\n", 3, "60"},
      {"[Startup]\nUpdatePeriod=5\nOff", 3, "5"},
      {"[Startup]\r\n\r\nUpdatePeriod\r\n", 3, std::nullopt},
      {"; c\n=5\n[Startup]\nUpdatePeriod=7\n", 2, "7"},
      {"[Startup]\nx\nUpdatePeriod=5\ny\n", 2, "5"},  // the first is named
      {"[Startup]\nK=a\0b\nUpdatePeriod=5\n"s, 2, "5"},
      {"[Start\0up]\nUpdatePeriod=5\n"s, 1, std::nullopt},
      // Keys under a header that cannot be read are read as QSettings reads them.
      {"[Startup\nUpdatePeriod=5\n", 1, "5"},
      {"[Startup]\nUpdatePeriod=\"30\nOffset=1\n", 2, "30\nOffset=1\n"},
      {"[Startup]\nUpdatePeriod=60\n[Other\nUpdatePeriod=5\n", 3, "60"},
      {"[Other\nUpdatePeriod=5\n[Startup]\nUpdatePeriod=6\n", 1, "6"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const IniText ini = IniText::Parse(row.text);
    ASSERT_TRUE(ini.error());
    EXPECT_EQ(ini.error()->line, row.line);
    EXPECT_EQ(ini.Get("Startup", "UpdatePeriod"), row.period);
    // The edit is refused even where the period itself was read well and stands above the fault.
    EXPECT_THROW(ini.With("Startup", "UpdatePeriod", "1"), Failure);
  }
}

// A save changes the one value and not a byte more.
TEST(IniText, EditsOneValueAndKeepsEveryOtherByte) {
  // A new key goes right after the section's last key, above the blank lines and comments that
  // lead to the next header, and takes the line ending in use. Where the last line has no ending,
  // it gets one and the new last line goes without.
  const struct {
    const char* what;
    std::string before, key, value, after;
  } rows[] = {
      {"in place, spacing kept", "; mine\n[Startup]\nOffset = 5  \n[Other]\npath=C:\\dir\\x\n",
       "Offset", "-12.5", "; mine\n[Startup]\nOffset = -12.5  \n[Other]\npath=C:\\dir\\x\n"},
      {"CRLF kept", "[Startup]\r\nUpdatePeriod=60\r\n# c\r\n", "UpdatePeriod", "1",
       "[Startup]\r\nUpdatePeriod=1\r\n# c\r\n"},
      {"a new key after the section's last key, in its line ending",
       "[Startup]\r\nUpdatePeriod=60\r\n\r\n; Other\r\n[Other]\r\nx=1\r\n", "Offset", "0",
       "[Startup]\r\nUpdatePeriod=60\r\nOffset=0\r\n\r\n; Other\r\n[Other]\r\nx=1\r\n"},
      {"a new key in an empty section", "[Startup]\n[Other]\n", "Offset", "0",
       "[Startup]\nOffset=0\n[Other]\n"},
      {"a new key after a header with a comment", "[Startup] ; the panel\n[Other]\n", "Offset", "0",
       "[Startup] ; the panel\nOffset=0\n[Other]\n"},
      {"a new key on a last line without an ending", "[Startup]\nUpdatePeriod=60", "Offset", "0",
       "[Startup]\nUpdatePeriod=60\nOffset=0"},
      {"the occurrence that is read", "[Startup]\nOffset=1\n[Startup]\nOffset=2\n", "Offset", "3",
       "[Startup]\nOffset=1\n[Startup]\nOffset=3\n"},
      {"a new section at the end", "[Other]\nkey with space=1", "Offset", "0",
       "[Other]\nkey with space=1\n[Startup]\nOffset=0\n"},
      {"an empty file", "", "UpdatePeriod", "60", "[Startup]\nUpdatePeriod=60\n"},
      {"a byte order mark kept", "\xEF\xBB\xBF[Startup]\nOffset=1\n", "Offset", "2",
       "\xEF\xBB\xBF[Startup]\nOffset=2\n"},
      {"blanks at the ends quoted", "[Startup]\nOffset=1\n", "Offset", " 0",
       "[Startup]\nOffset=\" 0\"\n"},
      {"a comment after the value kept", "[Startup]\nUpdatePeriod=60 ; a minute\n", "UpdatePeriod",
       "30", "[Startup]\nUpdatePeriod=30 ; a minute\n"},
      {"quotes escaped", "[Startup]\n", "Offset", "\"x\"", "[Startup]\nOffset=\"\\\"x\\\"\"\n"},
      {"an escaped key edited, not given again", "[Startup]\nUpdate%50eriod=30\nOffse%74=10\n",
       "UpdatePeriod", "45", "[Startup]\nUpdate%50eriod=45\nOffse%74=10\n"},
      {"an escaped section's", "[Start%75p]\nOffset=1\n", "UpdatePeriod", "45",
       "[Start%75p]\nOffset=1\nUpdatePeriod=45\n"},
      {"CR-only kept", "[Startup]\rUpdatePeriod=60\r", "Offset", "0",
       "[Startup]\rUpdatePeriod=60\rOffset=0\r"},
      {"a continued value replaced whole", "[Startup]\nUpdatePeriod=3\\\n0 ; c\nOffset=1\n",
       "UpdatePeriod", "45", "[Startup]\nUpdatePeriod=45 ; c\nOffset=1\n"},
      {"after a header with a # comment", "[Startup] # timing\n", "Offset", "0",
       "[Startup] # timing\nOffset=0\n"},
      {"an escaped value that reads the same is not touched", "[Startup]\nOffset=\\x31\n", "Offset",
       "1", "[Startup]\nOffset=\\x31\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const IniText ini = IniText::Parse(row.before);
    ASSERT_FALSE(ini.error());
    // Only the value's own span is replaced: the 5 in the first row keeps the two blanks after it.
    // A value that already reads as asked, as \x31 does for 1, leaves the text as it is.
    const std::string after = ini.With("Startup", row.key, row.value);
    EXPECT_EQ(after, row.after);
    EXPECT_EQ(IniText::Parse(after).Get("Startup", row.key), row.value);
  }
}

// Each text is written over the one before it, so anything left of an old quoted or escaped value
// would show in the next read.
TEST(IniText, ReadsBackExactlyTheTextWritten) {
  // Many of these would change if written bare: blanks at the ends would be trimmed, a ';' would
  // start a comment, the list 1, 2 would lose its blank and a backslash would start an escape.
  const std::string texts[] = {"0",    " 0",  "25.5", " -250",  "1e5",       "&H1F",     "true",
                               "",     "-",   "a,b",  "1, 2",   "tail ",     "@x",       "x;y",
                               "q\"z", "=",   "#c",   "back\\", "[Startup]", "\xc3\xbc", "\"",
                               "\"\"", "\"a", " ",    "%20",    "C:\\dir\\x"};
  std::string file = "; hand-written\n[Other]\nk=v\n";
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    file = IniText::Parse(file).With("Startup", "K", text);
    EXPECT_EQ(IniText::Parse(file).Get("Startup", "K"), text);
    EXPECT_TRUE(file.starts_with("; hand-written\n[Other]\nk=v\n"));
  }
  for (const char* unholdable : {"a\nb", "a\rb"})
    EXPECT_THROW(IniText::Parse(file).With("Startup", "K", unholdable), Failure);
  // The length is given because a string made from the literal alone would end at the NUL and hold
  // just a.
  EXPECT_THROW(IniText::Parse(file).With("Startup", "K", std::string("a\0b", 3)), Failure);
}

// The settings files in tests/data/settings-cases, each with what QSettings(IniFormat)
// reads from it (qsettings_reader.cpp beside them prints that) and the line, if any, that
// keeps this store from editing it. Each is read through the store as well, and
// each it may edit takes both values and reads back with nothing else changed.
TEST(IniText, ReadsTheSettingsCasesAsQSettingsDoes) {
  const std::optional<std::string> kAbsent;
  const struct {
    const char* name;
    std::optional<std::string> period, offset;
    // Lines count from 1, so 0 is free to mean a file without a fault.
    int errorLine;
  } cases[] = {
      {"backslash_cont", "30", "10", 0},
      {"backslash_escape", "30", "1\"2", 0},
      {"backslash_value", "3", "15", 0},
      {"bom", "30", "10", 0},
      {"bom_crlf", "30", "10", 0},
      {"comma_value", "30,40", "10", 0},
      {"cr_only", "30", "10", 0},
      {"crlf", "30", "10", 0},
      {"duplicate_keys", "40", "2", 0},
      {"empty_value", "", "", 0},
      {"equals_in_value", "30=40", "10", 0},
      {"garbage_before_section", "30", "10", 1},
      {"garbage_line", "30", "10", 3},
      {"general_nested", kAbsent, kAbsent, 0},
      {"hash_line", "30", "10", 0},
      {"huge_file", "30", "10", 0},  // 70 kB: in reach of the store too
      {"indented", "30", "10", 0},
      {"indented_hash", "30", kAbsent, 0},
      {"invalid_utf8_comment", "30", "10", 0},
      {"invalid_utf8_value", "30", "\xEF\xBF\xBD\xEF\xBF\xBD", 0},
      {"key_no_name", "30", "10", 2},
      {"latin1_key", "30", "10", 0},
      {"long_comment", "30", "10", 0},
      {"long_value", "30", "10", 0},
      {"lower_keys", kAbsent, kAbsent, 0},
      {"lower_section", kAbsent, kAbsent, 0},
      {"no_final_newline", "30", "10", 0},
      {"no_section", kAbsent, kAbsent, 0},
      {"nul_comment", "30", "10", 0},
      {"nul_value", "30", "10", 2},
      {"other_sections", "30", kAbsent, 0},
      {"pct_key", "30", "10", 0},
      {"pct_section", "30", "10", 0},
      {"pct_value", "%33%30", "10%", 0},
      {"plain", "30", "10", 0},
      {"quoted", "30", "-12.5", 0},
      {"quoted_blanks", " 30 ", " 10", 0},
      {"quoted_semicolon", "3;0", "1", 0},
      {"section_blanks", "30", "10", 0},
      {"section_trailing", "30", "10", 0},
      {"section_twice", "31", "7", 0},
      {"section_unclosed", "30", "10", 1},
      {"semicolon_line", "30", "10", 0},
      {"spaces_eq", "30", "10", 0},
      {"tab_value", "30", "10", 0},
      {"trailing_hash", "30 # half", "10#x", 0},
      {"trailing_semicolon", "30", "10", 0},
      {"unterminated_quote", "30\nOffset=10\n", kAbsent, 2},
      {"variant", "30", kAbsent, 0},
  };
  // mkdtemp writes the unique name over the six X's in place, so it needs a buffer it may change,
  // and home holds the real path afterwards.
  std::string home = (fs::temp_directory_path() / "zr806-cases-XXXXXX").string();
  ASSERT_NE(mkdtemp(home.data()), nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ifstream in(fs::path(ZR806_SETTINGS_CASES) / (std::string(c.name) + ".ini"),
                     std::ios::binary);
    ASSERT_TRUE(in);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    const IniText ini = IniText::Parse(bytes);
    EXPECT_EQ(ini.Get("Startup", "UpdatePeriod"), c.period);
    EXPECT_EQ(ini.Get("Startup", "Offset"), c.offset);
    EXPECT_EQ(ini.error() ? ini.error()->line : 0, c.errorLine);

    fake::CollectingNotices notices;
    IniFileStore store(notices, home);
    fs::create_directories(fs::path(home) / "zr806");
    // The stream is a temporary that closes at the end of this statement, so the bytes are in the
    // file before the store reads it.
    std::ofstream(fs::path(home) / "zr806" / "zr806.ini", std::ios::binary) << bytes;
    // The default stands for a missing key and differs from the empty text, so an empty value
    // taken for a missing one would show.
    EXPECT_EQ(store.GetSetting("zr806", "Startup", "UpdatePeriod", "<absent>"),
              c.period.value_or("<absent>"));
    if (c.errorLine) continue;
    // With returns plain text, so the second edit starts from a parse of the first one's result; a
    // second edit of ini would lose the new period.
    std::string text = ini.With("Startup", "UpdatePeriod", "45");
    text = IniText::Parse(text).With("Startup", "Offset", "-3");
    const IniText edited = IniText::Parse(text);
    EXPECT_FALSE(edited.error());
    EXPECT_EQ(edited.Get("Startup", "UpdatePeriod"), "45");
    EXPECT_EQ(edited.Get("Startup", "Offset"), "-3");
    // Keys of the same names in another section or above the first header must not be caught by
    // the edits.
    EXPECT_EQ(edited.Get("Other", "Offset"), ini.Get("Other", "Offset"));
    EXPECT_EQ(edited.Get("", "UpdatePeriod"), ini.Get("", "UpdatePeriod"));
  }
  fs::remove_all(home);
}

}  // namespace
}  // namespace zr806
