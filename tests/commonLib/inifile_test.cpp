/*
 * Checks the INI code at three levels: parsing and editing a document in memory, encoding values,
 * and reading and writing files by path. Most document tests parse bytes, look up or edit, and
 * compare the serialized result, which is UTF-16LE with a mark whatever the input was. The store
 * tests go through the inifile functions on a scratch file and compare its raw bytes, so they also
 * see encoding changes and partial writes. PrepareFile comes first where the test needs a new
 * file; elsewhere the test writes the starting bytes itself.
 */
#include "commonLib/inifile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "commonLib/prgcommon.h"
#include "scratch.h"

namespace {

std::optional<__uxstrW> Get(const TIniDocument& d, const char* section, const char* key) {
  return d.Get(U16(section), U16(key));
}

std::vector<std::string> Utf8List(const std::vector<__uxstrW>& v) {
  std::vector<std::string> out;
  for (const auto& s : v) out.push_back(WideToUtf8(s));
  return out;
}

}  // namespace

TEST(IniDocument, LookupsFollowTheProfileRules) {
  const std::u16string text =
      u"lead=before any section\r\n"
      u"[Main]\r\n"
      u"  Spaced  =   padded value   \r\n"
      u"Quoted=\"  kept inside  \"\r\n"
      u"Single='x'\r\n"
      u"HalfQuote=\"open\r\n"
      u"NoEquals\r\n"
      u"Empty=\r\n"
      u"; note=comment\r\n"
      u"Dup=first\r\n"
      u"dup=second\r\n"
      u"[ main ]\r\n"
      u"Other=from the duplicate section\r\n"
      u"[Next]\r\n"
      u"a=b=c\r\n";
  // "[ main ]" is trimmed and compared without case, so it repeats [Main] and its key Other can't
  // be reached by lookup.
  TIniDocument d = TIniDocument::Parse(Utf16File(text));

  struct Case {
    const char* section;
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {"", "lead", "before any section"},
      {"Main", "spaced", "padded value"},          // names without case, values trimmed
      {"MAIN", " Spaced ", "padded value"},
      {"Main", "Quoted", "  kept inside  "},       // one pair of quotes dropped
      {"Main", "Single", "x"},
      {"Main", "HalfQuote", "\"open"},
      {"Main", "NoEquals", std::nullopt},          // a line without "=" has no value
      {"Main", "Empty", ""},
      {"Main", "Dup", "first"},                    // the first key wins
      {"Main", "Other", std::nullopt},             // only the first section is searched
      {"Next", "a", "b=c"},
      {"Missing", "a", std::nullopt},
  };
  // An absent key and an empty value are different answers: "Empty=" must give an empty string,
  // "NoEquals" no value at all.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    auto v = Get(d, c.section, c.key);
    ASSERT_EQ(v.has_value(), c.value.has_value());
    if (v) {
      EXPECT_EQ(WideToUtf8(*v), *c.value);
    }
  }
  // Names come in file order with their own spelling. Both Dup and dup are listed although a
  // lookup reaches the first alone; the comment line and the line without "=" are left out.
  EXPECT_EQ(Utf8List(d.KeyNames(u"Main")),
            (std::vector<std::string>{"Spaced", "Quoted", "Single", "HalfQuote", "Empty", "Dup", "dup"}));
  // The lines ahead of the first header are found under the name "", but that section isn't
  // listed, and the repeated main appears once.
  EXPECT_EQ(Utf8List(d.SectionNames()), (std::vector<std::string>{"Main", "Next"}));
}

TEST(IniDocument, EncodingsAndLineEnds) {
  struct Case {
    std::string name;
    // Holds zero bytes, so the UTF-16BE case passes its length of 18; a bare literal would end at
    // the first zero.
    std::string bytes;
  } cases[] = {
      {"UTF-16LE", Utf16File(u"[S]\r\nk=\u65e5\u672c\r\n")},
      {"UTF-16BE", std::string("\xFE\xFF\0[\0S\0]\0\n\0k\0=\x65\xe5\x67\x2c", 18)},
      {"UTF-8 with mark", "\xEF\xBB\xBF[S]\nk=\xE6\x97\xA5\xE6\x9C\xAC"},
      {"ANSI (Windows-31J) without mark", "[S]\rk=\x93\xfa\x96\x7b\r"},
  };
  // The cases also vary the line ends: CR LF, LF alone, CR alone, and a last line with none.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIniDocument d = TIniDocument::Parse(c.bytes);
    auto v = d.Get(u"S", u"k");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, u"\u65e5\u672c");
  }
}

TEST(IniDocument, HostileBytesParseWithoutHarm) {
  const std::string inputs[] = {
      std::string(),
      std::string("\xFF\xFE", 2),                       // a lone mark
      std::string("\xFF\xFE[\0S", 5),                   // odd length
      std::string("\xFF\xFE[\0", 4),                    // cut inside a section line
      std::string("\x00\x01\x02\xff\xfe\x81\n=\n[\n]\n[]\n", 14),
      std::string("[a]b]\nk\n=v\n[x\n"),
  };
  for (const std::string& in : inputs) {
    TIniDocument d = TIniDocument::Parse(in);
    const std::string once = d.Serialize();
    // The mark is written even when the input was empty or had no mark.
    EXPECT_EQ(once.substr(0, 2), std::string("\xFF\xFE", 2));
    // A rewrite keeps every line: parsing what was written gives the same file.
    EXPECT_EQ(TIniDocument::Parse(once).Serialize(), once);
  }
  // "[a]b]" ends at its last "]"; "[x" has none and is an unknown line.
  TIniDocument d = TIniDocument::Parse("[a]b]\nk=1\n[x\n");
  // The unknown line "[x" stays inside section "a]b" and opens no section of its own, so x isn't
  // found below.
  EXPECT_EQ(Utf8List(d.SectionNames()), std::vector<std::string>{"a]b"});
  EXPECT_FALSE(d.Get(u"x", u"k").has_value());
}

TEST(IniDocument, EditsTouchOnlyTheirLines) {
  const std::u16string text =
      u"; settings\r\n"
      u"[Main]\r\n"
      u"Keep = as written \r\n"
      u"garbage line\r\n"
      u"Edit=old\r\n"
      u"\r\n"
      u"[Other]\r\n"
      u"x=1\r\n";
  TIniDocument d = TIniDocument::Parse(Utf16File(text));
  // The result tells whether the document changed, not whether the value is now there. The line
  // keeps its spelling "Edit" though the call says "edit".
  EXPECT_TRUE(d.SetRaw(u"main", u"edit", u"new"));
  EXPECT_FALSE(d.SetRaw(u"Main", u"Edit", u"new"));  // unchanged
  // A new key goes after the section's last non-blank line, so Added=2 lands before the blank line
  // that separates [Other].
  EXPECT_TRUE(d.SetRaw(u"Main", u"Added", u"2"));
  // A section that doesn't exist yet is added at the end of the file.
  EXPECT_TRUE(d.SetRaw(u"Fresh", u"k", u"v"));
  EXPECT_EQ(d.Serialize(), Utf16File(u"; settings\r\n"
                                     u"[Main]\r\n"
                                     u"Keep = as written \r\n"
                                     u"garbage line\r\n"
                                     u"Edit=new\r\n"
                                     u"Added=2\r\n"
                                     u"\r\n"
                                     u"[Other]\r\n"
                                     u"x=1\r\n"
                                     u"[Fresh]\r\n"
                                     u"k=v\r\n"));
  EXPECT_TRUE(d.DeleteKey(u"Main", u"keep"));
  EXPECT_FALSE(d.DeleteKey(u"Main", u"keep"));
  // The blank line above [Other] counts as part of [Main], so it is still there afterwards.
  EXPECT_TRUE(d.DeleteSection(u"OTHER"));
  EXPECT_EQ(d.Serialize(), Utf16File(u"; settings\r\n"
                                     u"[Main]\r\n"
                                     u"garbage line\r\n"
                                     u"Edit=new\r\n"
                                     u"Added=2\r\n"
                                     u"\r\n"
                                     u"[Fresh]\r\n"
                                     u"k=v\r\n"));
}

TEST(IniDocument, DeletingASectionRemovesItsDuplicates) {
  // [a] repeats [A] because case is ignored. If just the first copy went, the lookup would find
  // the second and return 2.
  TIniDocument d = TIniDocument::Parse("[A]\na=1\n[B]\nb=1\n[a]\na=2\n");
  EXPECT_TRUE(d.DeleteSection(u"A"));
  EXPECT_FALSE(d.Get(u"A", u"a").has_value());  // the second copy does not come back
  EXPECT_EQ(Utf8List(d.SectionNames()), std::vector<std::string>{"B"});
}

TEST(IniValues, EveryValueReadsBackUnchanged) {
  const std::u16string values[] = {
      u"",       u"plain",        u" leading",    u"trailing\t", u"\"quoted\"", u"'single'", u"\"",
      u"\"\"",   u"\"a' ",        u"a=b;c",       u"\u3000ideographic space\u3000",
      u"[not a section]",          std::u16string(u"x\u0007y"),
  };
  for (const auto& v : values) {
    SCOPED_TRACE(WideToUtf8(v));
    TIniDocument d;
    // EncodeIniValue has to protect what a lookup strips. Stored bare, " leading" would lose its
    // blank and "'single'" its quotes; the trip through Serialize and Parse shows that both
    // survive.
    d.SetRaw(u"S", u"k", EncodeIniValue(v));
    auto back = TIniDocument::Parse(d.Serialize()).Get(u"S", u"k");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, v);
  }
}

TEST(IniValues, LineBreaksCannotInjectLines) {
  TScratch s;
  const std::string path = s.Path("inject.ini");
  ASSERT_TRUE(inifile::PrepareFile(path));
  // A value from outside (a handed-in search word) must not add keys or sections.
  EXPECT_TRUE(inifile::WriteString(path, u"tab-1", u"Pattern", u"word\r\n[Config]\r\nEditor=evil"));
  // The write succeeds, but the value is cut at its first line break, so the text from "[Config]"
  // on never reaches the file.
  EXPECT_EQ(*inifile::GetString(path, u"tab-1", u"Pattern"), u"word");
  EXPECT_FALSE(inifile::GetString(path, u"Config", u"Editor").has_value());
  // Names that would change the file's structure are refused.
  EXPECT_FALSE(inifile::WriteString(path, u"tab-1", u"a=b", u"1"));
  // A key that starts with a bracket would make its line look like a section header.
  EXPECT_FALSE(inifile::WriteString(path, u"tab-1", u"[Config]", u"1"));
  EXPECT_FALSE(inifile::WriteString(path, u"tab-1", u"a\nb", u"1"));
  EXPECT_FALSE(inifile::WriteString(path, u"x]\n[Config", u"Editor", u"1"));
  // One section is left from the one write that was accepted; the refused ones must not even
  // create an empty section.
  EXPECT_EQ(Utf8List(inifile::GetSectionNames(path)), std::vector<std::string>{"tab-1"});
}

TEST(IniStore, PrepareGivesNewAndEmptyFilesTheMark) {
  TScratch s;
  const std::string missing = s.Path("new.ini");
  ASSERT_TRUE(inifile::PrepareFile(missing));
  EXPECT_EQ(TScratch::Read(missing), std::string("\xFF\xFE", 2));

  const std::string empty = s.Path("empty.ini");
  TScratch::Write(empty, "");
  ASSERT_TRUE(inifile::PrepareFile(empty));
  EXPECT_EQ(TScratch::Read(empty), std::string("\xFF\xFE", 2));

  const std::string full = s.Path("full.ini");
  TScratch::Write(full, "[A]\r\nx=1\r\n");  // ANSI: left as it is until written
  ASSERT_TRUE(inifile::PrepareFile(full));
  EXPECT_EQ(TScratch::Read(full), "[A]\r\nx=1\r\n");

  // PrepareFile creates a file but not the folders leading to it.
  EXPECT_FALSE(inifile::PrepareFile(s.Path("no/such/folder/x.ini")));
}

TEST(IniStore, WritesReachTheFileAndOutsideChangesAreSeen) {
  TScratch s;
  const std::string path = s.Path("s.ini");
  TScratch::Write(path, "[A]\r\nx=1\r\n");
  // If a copy is held in memory, this read fills it, so a stale answer would show up in the checks
  // further down.
  EXPECT_EQ(*inifile::GetString(path, u"A", u"x"), u"1");
  ASSERT_TRUE(inifile::WriteString(path, u"A", u"y", u"\u65e5"));
  // The ANSI file is rewritten as UTF-16LE, so any text can be stored.
  EXPECT_EQ(TScratch::Read(path), Utf16File(u"[A]\r\nx=1\r\ny=\u65e5\r\n"));

  TScratch::Write(path, Utf16File(u"[A]\r\nx=changed outside\r\n"));
  EXPECT_EQ(*inifile::GetString(path, u"A", u"x"), u"changed outside");
  // The outside version replaces the earlier content and isn't merged with it, so the y written
  // above is gone.
  EXPECT_FALSE(inifile::GetString(path, u"A", u"y").has_value());
}

TEST(IniStore, AFailedWriteLeavesTheOldFileWhole) {
  TScratch s;
  const std::string path = s.Path("s.ini");
  const std::string before = Utf16File(u"[A]\r\nx=1\r\n");
  TScratch::Write(path, before);
  // Reads the old value before the failure, so the later check can tell whether memory was
  // altered.
  EXPECT_EQ(*inifile::GetString(path, u"A", u"x"), u"1");

  SetInjectedWriteError(ENOSPC);
  const bool written = inifile::WriteString(path, u"A", u"x", std::u16string(5000, u'z'));
  // Reset before the checks, so the error hits this one write and no later file work.
  SetInjectedWriteError(0);
  EXPECT_FALSE(written);
  EXPECT_EQ(TScratch::Read(path), before);
  EXPECT_EQ(*inifile::GetString(path, u"A", u"x"), u"1");  // the change is not kept in memory either
  int files = 0;
  // Folders aren't counted, so the expected single file is s.ini itself.
  for (const auto& e : std::filesystem::directory_iterator(s.Root())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);  // no temporary file left behind

  // A folder that refuses new files: the rename target is never touched.
  if (geteuid() != 0) {
    // Skipped for root, who isn't bound by these bits. Read and execute leave s.ini readable,
    // while the missing write bit forbids creating or renaming entries in the folder.
    std::filesystem::permissions(s.Root(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_FALSE(inifile::WriteString(path, u"A", u"x", u"2"));
    // Restored so that entries in the scratch folder can be removed again.
    std::filesystem::permissions(s.Root(), std::filesystem::perms::owner_all);
    EXPECT_EQ(TScratch::Read(path), before);
  }
}
