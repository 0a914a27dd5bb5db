// Settings keys: an abstract key with values and subkeys, and its ini-file
// implementation, where a key is a section and subkeys are sections named
// "parent/child".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "flexarray.h"
#include "uxstr.h"

class TRegKey {
 public:
  virtual ~TRegKey();
  virtual bool IsRegistry() const = 0;
  // Opens a subkey, creating it when missing; the caller owns the result.
  virtual std::unique_ptr<TRegKey> CreateKey(std::u16string_view name) = 0;
  // Opens an existing subkey; null when it cannot be opened.
  virtual std::unique_ptr<TRegKey> OpenKey(std::u16string_view name, bool readOnly) = 0;
  virtual void Close() = 0;
  virtual bool Flush() = 0;
  virtual bool KeyExists(std::u16string_view name) = 0;
  virtual bool ValueExists(std::u16string_view name) = 0;
  // Names of the direct subkeys / of the values (list is cleared first).
  virtual bool EnumKeys(TStringList& list) = 0;
  virtual bool EnumValues(TStringList& list) = 0;
  // Null deletes every value of the key.
  virtual bool DeleteValue(const char16_t* name) = 0;
  // Deletes the named subkey with all its values and subkeys; null deletes
  // every subkey.
  virtual bool DeleteKeyTree(const char16_t* name);
  virtual __uxstrW ReadString(std::u16string_view name, std::u16string_view def) = 0;
  virtual bool WriteString(std::u16string_view name, std::u16string_view value) = 0;
  virtual std::int32_t ReadInt(std::u16string_view name, std::int32_t def) = 0;
  virtual bool WriteInt(std::u16string_view name, std::int32_t value) = 0;
  virtual std::int64_t ReadInt64(std::u16string_view name, std::int64_t def) = 0;
  virtual bool WriteInt64(std::u16string_view name, std::int64_t value) = 0;
  // A 64-bit value kept as two 32-bit values: the low half under name, the
  // high half under name + "H32".
  virtual std::int64_t ReadInt64Split(std::u16string_view name, std::int64_t def);
  virtual bool WriteInt64Split(std::u16string_view name, std::int64_t value);
  virtual bool ReadMultiString(std::u16string_view name, TStringList& list) = 0;
  virtual bool DeleteSubKey(std::u16string_view name) = 0;
};

// A string list kept in one value, joined with the separator. An empty value
// is an empty list; empty items are kept, also a last one after a trailing
// separator.
bool ReadList(TRegKey& key, std::u16string_view name, TStringList& list, char16_t separator);
bool WriteList(TRegKey& key, std::u16string_view name, const TStringList& list, char16_t separator);

// A key in an ini file: the file path and a section path ("" for the root).
class TRegKeyIni : public TRegKey {
 public:
  // Values up to this many characters are read; longer ones give the default.
  static constexpr std::size_t kMaxValue = 1048575;
  // The section-name list (names and their terminators) must fit this.
  static constexpr std::size_t kMaxSectionList = 1048575;

  TRegKeyIni(std::string path, std::u16string section);
  const std::string& Path() const noexcept { return m_path; }
  const std::u16string& SectionPath() const noexcept { return m_section; }

  bool IsRegistry() const override { return false; }
  std::unique_ptr<TRegKey> CreateKey(std::u16string_view name) override;
  std::unique_ptr<TRegKey> OpenKey(std::u16string_view name, bool readOnly) override;
  void Close() override {}
  bool Flush() override { return true; }  // every write already reached the file
  bool KeyExists(std::u16string_view name) override;
  bool ValueExists(std::u16string_view name) override;
  bool EnumKeys(TStringList& list) override;
  bool EnumValues(TStringList& list) override;
  bool DeleteValue(const char16_t* name) override;
  __uxstrW ReadString(std::u16string_view name, std::u16string_view def) override;
  bool WriteString(std::u16string_view name, std::u16string_view value) override;
  std::int32_t ReadInt(std::u16string_view name, std::int32_t def) override;
  bool WriteInt(std::u16string_view name, std::int32_t value) override;
  std::int64_t ReadInt64(std::u16string_view name, std::int64_t def) override;
  bool WriteInt64(std::u16string_view name, std::int64_t value) override;
  bool ReadMultiString(std::u16string_view, TStringList&) override { return false; }
  bool DeleteSubKey(std::u16string_view name) override;

 private:
  std::u16string SubSection(std::u16string_view name) const;

  std::string m_path;
  std::u16string m_section;
};

// The integer of a profile value as the profile functions read it: leading
// white space, a sign, "0x"/"0o"/"0b" for hex, octal or binary, digits up to
// the first other character, 32-bit wrap-around; "" or junk is 0.
std::int32_t ParseProfileInt(std::u16string_view text);
