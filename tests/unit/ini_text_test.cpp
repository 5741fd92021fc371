#include "backends/linux/ini_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/failure.h"

namespace zr806 {
namespace {

using namespace std::string_literals;

// Hand-written values, as the file's one grammar reads them: literally, where
// QSettings unescaped backslashes and %xx and split at commas; a ';' outside
// quotes still starts a comment, as it did there.
TEST(IniText, ReadsHandWrittenValuesAsWritten) {
  const struct {
    const char* line;
    const char* value;
  } rows[] = {
      {"K=60", "60"},
      {"K = 60 ", "60"},
      {"\tK\t=\t60\t", "60"},
      {"K=C:\\dir\\x", "C:\\dir\\x"},
      {"K=\\x35", "\\x35"},
      {"K=back\\", "back\\"},
      {"K=1,5", "1,5"},
      {"K=1, 5", "1, 5"},
      {"K=5;x", "5"},
      {"K=5 ; note", "5"},
      {"K=\"5;x\" ; note", "5;x"},
      {"K=a%20b", "a%20b"},
      {"K=\"12\"", "12"},
      {"K=\" 0\"", " 0"},
      {"K=\"a\"b\"", "a\"b"},
      {"K=\"", "\""},
      {"K=q\"z", "q\"z"},
      {"K=@Variant(x)", "@Variant(x)"},
      {"K==", "="},
      {"K=a=b", "a=b"},
      {"K=", ""},
      {"K=\xc3\xbc", "\xc3\xbc"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    const IniText ini = IniText::Parse(std::string("[S]\n") + row.line + "\n");
    ASSERT_FALSE(ini.error());
    EXPECT_EQ(ini.Get("S", "K"), row.value);
  }
}

TEST(IniText, NamesMatchExactlyAndTheLastOccurrenceCounts) {
  const IniText ini = IniText::Parse(
      "top=0\n[S]\nkey with space=1\nKey%20b=2\nk=first\n[T]\nk=other\n[ S ]\nk=last\nK=upper\n");
  ASSERT_FALSE(ini.error());
  EXPECT_EQ(ini.Get("", "top"), "0");
  EXPECT_EQ(ini.Get("S", "key with space"), "1");
  EXPECT_EQ(ini.Get("S", "Key%20b"), "2");
  EXPECT_EQ(ini.Get("S", "Key b"), std::nullopt);
  EXPECT_EQ(ini.Get("S", "k"), "last");
  EXPECT_EQ(ini.Get("S", "K"), "upper");
  EXPECT_EQ(ini.Get("T", "k"), "other");
  EXPECT_EQ(ini.Get("s", "k"), std::nullopt);
}

TEST(IniText, SectionHeaderMayEndInAComment) {
  const struct {
    const char* header;
    const char* section;
  } rows[] = {
      {"[S] ; main", "S"},  {"[S];", "S"},      {"\t[ S ]\t; a ; b", "S"}, {"[a;b]", "a;b"},
      {"[a;b] ; c", "a;b"}, {"[S] ; [T]", "S"}, {"[a]b]", "a]b"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.header);
    const IniText ini = IniText::Parse(std::string(row.header) + "\nK=1\n");
    ASSERT_FALSE(ini.error());
    EXPECT_EQ(ini.Get(row.section, "K"), "1");
  }
}

// A line that cannot be read is named, the rest is read, and nothing is edited.
TEST(IniText, ALineThatCannotBeReadIsNamedAndTheRestIsRead) {
  const struct {
    std::string text;
    int line;
    std::optional<std::string> period;
  } rows[] = {
      {"[Startup]\nUpdatePeriod=60\nstray\n", 3, "60"},
      {"[Startup]\nUpdatePeriod=5\nOff", 3, "5"},
      {"[Startup]\r\n\r\nUpdatePeriod\r\n", 3, std::nullopt},
      {"; c\n=5\n[Startup]\nUpdatePeriod=7\n", 2, "7"},
      {"[Startup] main\nUpdatePeriod=7\n", 1, std::nullopt},
      {"[Startup]\nx\nUpdatePeriod=5\ny\n", 2, "5"},  // the first is named
      {"[Startup]\nK=a\0b\nUpdatePeriod=5\n"s, 2, "5"},
      {"[Start\0up]\nUpdatePeriod=5\n"s, 1, std::nullopt},
      // Keys under a header that cannot be read are no section's, not the one before's.
      {"[Startup\nUpdatePeriod=5\n", 1, std::nullopt},
      {"[Startup]\nUpdatePeriod=60\n[Other\nUpdatePeriod=5\n", 3, "60"},
      {"[Other\nUpdatePeriod=5\n[Startup]\nUpdatePeriod=6\n", 1, "6"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const IniText ini = IniText::Parse(row.text);
    ASSERT_TRUE(ini.error());
    EXPECT_EQ(ini.error()->line, row.line);
    EXPECT_EQ(ini.Get("Startup", "UpdatePeriod"), row.period);
    EXPECT_THROW(ini.With("Startup", "UpdatePeriod", "1"), Failure);
  }
}

// A save changes the one value and not a byte more.
TEST(IniText, EditsOneValueAndKeepsEveryOtherByte) {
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
      {"quotes at the ends quoted", "[Startup]\n", "Offset", "\"x\"",
       "[Startup]\nOffset=\"\"x\"\"\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const IniText ini = IniText::Parse(row.before);
    ASSERT_FALSE(ini.error());
    const std::string after = ini.With("Startup", row.key, row.value);
    EXPECT_EQ(after, row.after);
    EXPECT_EQ(IniText::Parse(after).Get("Startup", row.key), row.value);
  }
}

TEST(IniText, ReadsBackExactlyTheTextWritten) {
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
  EXPECT_THROW(IniText::Parse(file).With("Startup", "K", std::string("a\0b", 3)), Failure);
}

}  // namespace
}  // namespace zr806
