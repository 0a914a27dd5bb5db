/*
 * Presents the sections of an ini file as a tree of registry-like keys. A TRegKeyIni holds a file
 * path and a section name, and a subkey's section is the parent's name, "/" and its own name.
 * Reads and writes go straight to the inifile functions, so two key objects on one section see
 * each other's changes. Recursive deletion, 64-bit values split in two and lists are built on top
 * of the basic key calls.
 */
#include "regkey.h"

#include <limits>

#include "debuglog.h"
#include "inifile.h"
#include "prgcommon.h"

TRegKey::~TRegKey() = default;

// With a null name the subkeys go but the key's own values stay; with a name, that key is emptied
// of values, then of subkeys, and removed last.
bool TRegKey::DeleteKeyTree(const char16_t* name) {
  if (!name) {
    TStringList keys;
    if (!EnumKeys(keys)) return false;
    bool ok = true;
    // The call stands before "&& ok" so that one failure does not keep the remaining subkeys from
    // being deleted.
    for (const auto& k : keys) ok = DeleteKeyTree(k->c_str()) && ok;
    return ok;
  }
  std::unique_ptr<TRegKey> sub = OpenKey(name, false);
  if (!sub) return false;
  bool ok = sub->DeleteValue(nullptr);
  ok = sub->DeleteKeyTree(nullptr) && ok;
  sub->Close();
  sub.reset();
  return DeleteSubKey(name) && ok;
}

namespace {
__uxstrW HighName(std::u16string_view name) {
  __uxstrW n(name);
  n += u"H32";
  return n;
}
}  // namespace

// The high half is stored under the name plus "H32": 0x500000002 is 2 under the name and 5 under
// the second one. A missing half is filled from the same half of def.
std::int64_t TRegKey::ReadInt64Split(std::u16string_view name, std::int64_t def) {
  const auto defLow = static_cast<std::int32_t>(static_cast<std::uint32_t>(def));
  const auto defHigh = static_cast<std::int32_t>(static_cast<std::uint64_t>(def) >> 32);
  // The unsigned cast stops sign extension: 0x80000000 is stored as -2147483648, and widening that
  // directly would set the whole high half.
  const auto low = static_cast<std::uint32_t>(ReadInt(name, defLow));
  const auto high = static_cast<std::uint32_t>(ReadInt(HighName(name), defHigh));
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(high) << 32 | low);
}

bool TRegKey::WriteInt64Split(std::u16string_view name, std::int64_t value) {
  const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  const auto high = static_cast<std::int32_t>(static_cast<std::uint64_t>(value) >> 32);
  bool ok = WriteInt(name, low);
  return WriteInt(HighName(name), high) && ok;
}

bool ReadList(TRegKey& key, std::u16string_view name, TStringList& list, char16_t separator) {
  list.Clear();
  __uxstrW value = key.ReadString(name, u"");
  if (value.empty()) return true;
  SplitText(list, value, std::u16string_view(&separator, 1));
  // SplitText drops the empty piece after a trailing separator; a list keeps it.
  if (value.back() == separator) list.Emplace();
  return true;
}

bool WriteList(TRegKey& key, std::u16string_view name, const TStringList& list, char16_t separator) {
  return key.WriteString(name, JoinText(list, std::u16string_view(&separator, 1)));
}

// ---- TRegKeyIni -------------------------------------------------------------------

TRegKeyIni::TRegKeyIni(std::string path, std::u16string section)
    : m_path(std::move(path)), m_section(std::move(section)) {}

// The root has an empty section name, so its subkeys get no leading "/": "b" under the root is
// "b", under "a" it is "a/b".
std::u16string TRegKeyIni::SubSection(std::u16string_view name) const {
  if (m_section.empty()) return std::u16string(name);
  std::u16string s = m_section;
  s += u'/';
  s.append(name);
  return s;
}

std::unique_ptr<TRegKey> TRegKeyIni::CreateKey(std::u16string_view name) {
  return std::make_unique<TRegKeyIni>(m_path, SubSection(name));
}

// A section exists in the file only while it holds a key, so opening never
// fails; KeyExists tells whether there is anything in it.
std::unique_ptr<TRegKey> TRegKeyIni::OpenKey(std::u16string_view name, bool) { return CreateKey(name); }

// Looks at the key's own values; a section that is present only through deeper ones such as
// "name/sub" does not count.
bool TRegKeyIni::KeyExists(std::u16string_view name) {
  return !inifile::GetKeyNames(m_path, SubSection(name)).empty();
}

bool TRegKeyIni::ValueExists(std::u16string_view name) {
  for (const auto& v : inifile::GetKeyNames(m_path, m_section))
    if (v == name) return true;
  return false;
}

bool TRegKeyIni::EnumKeys(TStringList& list) {
  list.Clear();
  std::vector<__uxstrW> sections = inifile::GetSectionNames(m_path);
  // Counts the list as a block of NUL-terminated names with a closing NUL: "ab" and "c" take 1 + 3
  // + 2 = 6. Above the limit the call fails with an empty list.
  std::size_t total = 1;
  for (const auto& s : sections) total += s.size() + 1;
  if (total > kMaxSectionList) {
    ShowAssertion("%hs:%hs:%d", "profile", "TRegKeyIni::EnumKeys", 869);
    return false;
  }
  const char16_t* lower = LowerTableW();
  auto startsWithNoCase = [&](std::u16string_view s, std::u16string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
      if (lower[s[i]] != lower[prefix[i]]) return false;
    return true;
  };
  // For section "a" the prefix is "a/": "A/b" gives "b", while "a" and "ab" do not match and
  // "a/b/c" is dropped for the "/" in its rest. The root's empty prefix matches every section,
  // leaving the names without "/".
  std::u16string prefix = m_section.empty() ? std::u16string() : m_section + u"/";
  for (auto& s : sections) {
    if (!startsWithNoCase(s, prefix)) continue;
    std::u16string_view rest = std::u16string_view(s).substr(prefix.size());
    if (rest.empty() || rest.find(u'/') != std::u16string_view::npos) continue;
    list.Emplace(rest);
  }
  return true;
}

bool TRegKeyIni::EnumValues(TStringList& list) {
  list.Clear();
  for (auto& v : inifile::GetKeyNames(m_path, m_section)) list.Emplace(std::move(v));
  return true;
}

// A null name removes the whole section and so all values of the key; subkeys are sections of
// their own and stay.
bool TRegKeyIni::DeleteValue(const char16_t* name) {
  if (!name) return inifile::DeleteSection(m_path, m_section);
  return inifile::DeleteKey(m_path, m_section, name);
}

// A value that is present but empty is returned as empty, unlike in ReadInt, where it gives def.
// One longer than kMaxValue gives def, not a shortened text.
__uxstrW TRegKeyIni::ReadString(std::u16string_view name, std::u16string_view def) {
  std::optional<__uxstrW> v = inifile::GetString(m_path, m_section, name);
  if (!v) return __uxstrW(def);
  if (v->size() > kMaxValue) {
    ShowAssertion("%hs:%hs:%d", "profile", "TRegKeyIni::ReadString", 961);
    return __uxstrW(def);
  }
  return std::move(*v);
}

bool TRegKeyIni::WriteString(std::u16string_view name, std::u16string_view value) {
  return inifile::WriteString(m_path, m_section, name, value);
}

// Text that is present but not a number gives 0, not def.
std::int32_t TRegKeyIni::ReadInt(std::u16string_view name, std::int32_t def) {
  std::optional<__uxstrW> v = inifile::GetString(m_path, m_section, name);
  if (!v || v->empty()) return def;
  return ParseProfileInt(*v);
}

bool TRegKeyIni::WriteInt(std::u16string_view name, std::int32_t value) {
  return WriteString(name, U16(std::to_string(value)));
}

std::int64_t TRegKeyIni::ReadInt64(std::u16string_view name, std::int64_t def) {
  std::optional<__uxstrW> v = inifile::GetString(m_path, m_section, name);
  if (!v || v->empty()) return def;
  // Decimal with an optional sign; stops at the first other character and
  // saturates on overflow.
  std::u16string_view t = *v;
  std::size_t i = 0;
  while (i < t.size() && (t[i] == u' ' || t[i] == u'\t')) ++i;
  bool negative = false;
  if (i < t.size() && (t[i] == u'-' || t[i] == u'+')) negative = t[i++] == u'-';
  std::uint64_t mag = 0;
  const std::uint64_t limit = negative ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
  for (; i < t.size() && t[i] >= u'0' && t[i] <= u'9'; ++i) {
    mag = mag * 10 + static_cast<std::uint64_t>(t[i] - u'0');
    if (mag > limit) {
      mag = limit;
      break;
    }
  }
  // Negating as unsigned lets a magnitude of 2^63 become the lowest int64, which has no positive
  // counterpart.
  return negative ? static_cast<std::int64_t>(0 - mag) : static_cast<std::int64_t>(mag);
}

bool TRegKeyIni::WriteInt64(std::u16string_view name, std::int64_t value) {
  return WriteString(name, U16(std::to_string(value)));
}

// Removes the one section and leaves deeper ones, which is why DeleteKeyTree clears the subkeys
// first.
bool TRegKeyIni::DeleteSubKey(std::u16string_view name) {
  return inifile::DeleteSection(m_path, SubSection(name));
}

std::int32_t ParseProfileInt(std::u16string_view t) {
  // The profile functions read an integer value through a 30-character buffer.
  if (t.size() > 29) t = t.substr(0, 29);
  std::size_t i = 0;
  while (i < t.size() && t[i] <= u' ') ++i;
  bool negative = false;
  if (i < t.size() && (t[i] == u'-' || t[i] == u'+')) negative = t[i++] == u'-';
  unsigned base = 10;
  // Prefixes are lowercase: "0x1F" gives 31 and "-0b101" gives -5, but "0X1F" stops at the "X" and
  // gives 0. A lone "0" fails the length test and is read as decimal.
  if (i + 1 < t.size() && t[i] == u'0') {
    if (t[i + 1] == u'x') base = 16, i += 2;
    else if (t[i + 1] == u'o') base = 8, i += 2;
    else if (t[i + 1] == u'b') base = 2, i += 2;
  }
  std::uint32_t value = 0;
  for (; i < t.size(); ++i) {
    const char16_t c = t[i];
    unsigned d;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    else if (c >= u'a' && c <= u'z') d = c - u'a' + 10;
    else if (c >= u'A' && c <= u'Z') d = c - u'A' + 10;
    else break;
    if (d >= base) break;
    // Unsigned arithmetic wraps modulo 2^32, so "4294967295" comes out as -1 and "4294967296" as
    // 0.
    value = value * base + d;
  }
  return static_cast<std::int32_t>(negative ? 0u - value : value);
}
