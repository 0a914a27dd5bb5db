// Ini files with the semantics of the Windows private-profile functions:
// "[section]" lines, "key=value" lines, names compared without regard to case,
// the first of duplicate sections and keys wins, surrounding white space and
// one pair of matching quotes are dropped from values, lines that are neither
// section nor key are kept as they are.
//
// Files are read as UTF-16LE after the mark FF FE, UTF-16BE after FE FF,
// UTF-8 after EF BB BF and as ANSI text (Windows-31J) without a mark, and are
// always written as UTF-16LE with the mark and CRLF line ends.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uxstr.h"

// One parsed file. Lines keep their text so that a rewrite changes only the
// lines that were edited.
class TIniDocument {
 public:
  static TIniDocument Parse(std::string_view bytes);
  // UTF-16LE bytes with the byte-order mark.
  std::string Serialize() const;

  // The value of key in the first section named section (after dropping one
  // pair of matching quotes). Missing when the section or key is missing or
  // the key's line has no "=". The empty section name stands for the lines
  // before the first section.
  std::optional<__uxstrW> Get(std::u16string_view section, std::u16string_view key) const;
  // Names of the keys with a value in the first section of that name, without
  // comment lines (";").
  std::vector<__uxstrW> KeyNames(std::u16string_view section) const;
  // Names of all sections (not the unnamed leading part), duplicates once.
  std::vector<__uxstrW> SectionNames() const;

  // Stores the text of a value as it appears after "=". Returns whether the
  // document changed.
  bool SetRaw(std::u16string_view section, std::u16string_view key, std::u16string_view rawValue);
  // Removes every line of key from the first section of that name.
  bool DeleteKey(std::u16string_view section, std::u16string_view key);
  // Removes every section of that name with all its lines.
  bool DeleteSection(std::u16string_view section);

  std::size_t LineCount() const noexcept { return m_lines.size(); }

 private:
  enum class Kind { Other, Section, Key };
  struct Line {
    std::u16string text;   // without the line end
    Kind kind = Kind::Other;
    std::u16string name;   // section or key name, trimmed
    bool hasValue = false;
    std::u16string value;  // trimmed text after "="
  };
  static Line Classify(std::u16string text);
  // [begin, end) line range of the first section of that name; begin is the
  // header line (or 0 for the unnamed leading part).
  bool FindSection(std::u16string_view section, std::size_t& begin, std::size_t& end) const;
  std::size_t SectionEnd(std::size_t headerIndex) const;

  std::vector<Line> m_lines;
};

// The text written after "=" for a value, so that reading it back gives the
// value unchanged: text from the first line break or NUL on is cut off (a
// value never spans lines), and a value with white space at either end or
// enclosed in matching quotes is put in double quotes.
std::u16string EncodeIniValue(std::u16string_view value);
// Whether name can be written as a section or key name: no line breaks or
// NULs; a key also has no "=" and does not start with "[".
bool IsValidIniSection(std::u16string_view name);
bool IsValidIniKey(std::u16string_view name);

// The private-profile functions over files, with a process-wide cache that is
// re-read when the file changes on disk. Thread-safe. Every write reaches the
// file before it returns (atomic replacement, see safefile.h); a write that
// fails changes nothing.
namespace inifile {

// Makes the file ready for use: a missing file is created holding only the
// UTF-16LE mark, an empty one gets the mark. False when that fails.
bool PrepareFile(const std::string& path);

std::optional<__uxstrW> GetString(const std::string& path, std::u16string_view section, std::u16string_view key);
std::vector<__uxstrW> GetKeyNames(const std::string& path, std::u16string_view section);
std::vector<__uxstrW> GetSectionNames(const std::string& path);

bool WriteString(const std::string& path, std::u16string_view section, std::u16string_view key,
                 std::u16string_view value);
bool DeleteKey(const std::string& path, std::u16string_view section, std::u16string_view key);
bool DeleteSection(const std::string& path, std::u16string_view section);

// Forgets every cached file (tests).
void DropCache();

// Batches of writes: between BeginBatch and the matching EndBatch, writes to
// path change only the cached document; the outermost EndBatch writes the
// file once (atomically, as every write). Batches nest. EndBatch returns
// false when that final write failed (the file then keeps its old content).
void BeginBatch(const std::string& path);
bool EndBatch(const std::string& path);

}  // namespace inifile
