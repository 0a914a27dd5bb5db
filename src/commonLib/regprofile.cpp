/*
 * Serves settings reads and writes through a root key on the ini file and one cached section key,
 * both opened on demand, and holds the geometry for remembering window places. The calls that take
 * a nullable section go through Select, which swaps the cached key, while the Shared calls make a
 * short-lived key from the root and leave the cache alone. The lock is recursive because public
 * methods call each other while holding it. The placement and column functions hold no state and
 * work on a key the caller passes in.
 */
#include "regprofile.h"

#include <cstdio>

#include "inifile.h"

TRegProfile::TRegProfile(std::string iniPath) : m_iniPath(std::move(iniPath)) {}

TRegProfile::~TRegProfile() = default;

void TRegProfile::SetIniPath(std::string path) {
  std::lock_guard lock(m_lock);
  if (path == m_iniPath) return;
  // The open keys were built with the old path, so they must go before the new one is stored; the
  // next access then opens the root on the new file.
  Close();
  m_iniPath = std::move(path);
}

bool TRegProfile::OpenRoot() {
  if (m_root) return true;
  // Settings never go to the registry here: without a file there is no root.
  if (m_iniPath.empty()) return false;
  // The file is prepared once per opened root. A failure is only remembered here: the root is
  // still created, and OpenSection is what reports it.
  m_fileReady = inifile::PrepareFile(m_iniPath);
  m_root = std::make_unique<TRegKeyIni>(m_iniPath, std::u16string());
  return true;
}

bool TRegProfile::Select(const char16_t* section) {
  if (!OpenRoot()) return false;
  if (!section) {
    if (m_section) m_section->Close();
    m_section.reset();
    m_sectionName.clear();
    return true;
  }
  // Testing the name alone would not do: with no section open the stored name is empty and would
  // match a request for the section "".
  if (m_section && m_sectionName == section) return true;
  if (m_section) m_section->Close();
  m_section = m_root->CreateKey(section);
  m_sectionName = section;
  return m_section != nullptr;
}

bool TRegProfile::OpenSection(const char16_t* section, bool) {
  std::lock_guard lock(m_lock);
  return Select(section) && m_fileReady;
}

std::int32_t TRegProfile::ReadInt(const char16_t* section, std::u16string_view key, std::int32_t def) {
  std::lock_guard lock(m_lock);
  if (section && !Select(section)) return def;
  return m_section ? m_section->ReadInt(key, def) : def;
}

bool TRegProfile::WriteInt(const char16_t* section, std::u16string_view key, std::int32_t value) {
  std::lock_guard lock(m_lock);
  if (section && !Select(section)) return false;
  return m_section && m_section->WriteInt(key, value);
}

__uxstrW TRegProfile::ReadString(const char16_t* section, std::u16string_view key, std::u16string_view def) {
  std::lock_guard lock(m_lock);
  if (section && !Select(section)) return __uxstrW(def);
  return m_section ? m_section->ReadString(key, def) : __uxstrW(def);
}

bool TRegProfile::WriteString(const char16_t* section, std::u16string_view key, std::u16string_view value) {
  std::lock_guard lock(m_lock);
  if (section && !Select(section)) return false;
  return m_section && m_section->WriteString(key, value);
}

TRegKey* TRegProfile::Section(std::u16string_view name) {
  std::lock_guard lock(m_lock);
  const std::u16string n(name);
  // The local copy supplies the terminating zero that Select relies on. The lock is released on
  // return, so it does not cover later use of the pointer.
  return Select(n.c_str()) ? m_section.get() : nullptr;
}

void TRegProfile::Close() {
  std::lock_guard lock(m_lock);
  if (m_section) m_section->Close();
  m_section.reset();
  m_sectionName.clear();
  if (m_root) m_root->Close();
  m_root.reset();
  // Makes the next OpenRoot prepare the file again.
  m_fileReady = false;
}

std::int32_t TRegProfile::ReadIntShared(std::u16string_view section, std::u16string_view key, std::int32_t def) {
  std::lock_guard lock(m_lock);
  if (!OpenRoot()) return def;
  return m_root->CreateKey(section)->ReadInt(key, def);
}

__uxstrW TRegProfile::ReadStringShared(std::u16string_view section, std::u16string_view key,
                                       std::u16string_view def) {
  std::lock_guard lock(m_lock);
  if (!OpenRoot()) return __uxstrW(def);
  return m_root->CreateKey(section)->ReadString(key, def);
}

bool TRegProfile::WriteIntShared(std::u16string_view section, std::u16string_view key, std::int32_t value) {
  std::lock_guard lock(m_lock);
  return OpenRoot() && m_root->CreateKey(section)->WriteInt(key, value);
}

bool TRegProfile::WriteStringShared(std::u16string_view section, std::u16string_view key,
                                    std::u16string_view value) {
  std::lock_guard lock(m_lock);
  return OpenRoot() && m_root->CreateKey(section)->WriteString(key, value);
}

// ---- window placement ---------------------------------------------------------------

TPlaceRect ReadPlacement(TRegKey& key, const TPlaceRect& form, bool resizable, const TPlacePoint* ownerOrigin) {
  const int dx = ownerOrigin ? ownerOrigin->x : 0;
  const int dy = ownerOrigin ? ownerOrigin->y : 0;
  TPlaceRect r = form;
  // The default is made relative too, so that adding dx gives back form.left when nothing is
  // stored. A stored 30 with the owner at 400 gives 430.
  r.left = key.ReadInt(u"Left", form.left - dx) + dx;
  r.top = key.ReadInt(u"Top", form.top - dy) + dy;
  if (resizable) {
    r.width = key.ReadInt(u"Width", form.width);
    r.height = key.ReadInt(u"Height", form.height);
  }
  return r;
}

// The right and bottom edges come first so that the left and top win when the rectangle is too
// large. With an area from 0 to 800, left 100 and width 1000 first give left -200, then 0.
TPlaceRect KeepInWorkArea(TPlaceRect r, const TPlaceRect& wa) {
  if (r.Right() > wa.Right()) r.left = wa.Right() - r.width;
  if (r.left < wa.left) r.left = wa.left;
  if (r.Bottom() > wa.Bottom()) r.top = wa.Bottom() - r.height;
  if (r.top < wa.top) r.top = wa.top;
  return r;
}

bool SavePlacement(TRegKey& key, const TPlaceRect& form, bool resizable, const TPlacePoint* ownerOrigin) {
  const int dx = ownerOrigin ? ownerOrigin->x : 0;
  const int dy = ownerOrigin ? ownerOrigin->y : 0;
  bool ok = key.WriteInt(u"Left", form.left - dx);
  // The write stands before "&& ok" so that it is still attempted after an earlier one failed.
  ok = key.WriteInt(u"Top", form.top - dy) && ok;
  if (resizable) {
    ok = key.WriteInt(u"Width", form.width) && ok;
    ok = key.WriteInt(u"Height", form.height) && ok;
  }
  return ok;
}

namespace {
__uxstrW ColumnKey(std::size_t i) {
  // Just large enough: 11 characters of prefix, up to 20 digits of a 64-bit index and the
  // terminator.
  char name[32];
  std::snprintf(name, sizeof name, "LVColWidth_%zu", i);
  __uxstrW w;
  for (const char* p = name; *p; ++p) w.push_back(static_cast<char16_t>(*p));
  return w;
}
}  // namespace

void RestoreColumnWidths(TRegKey& key, std::vector<int>& widths) {
  // The caller sizes and fills widths beforehand; its size decides how many values are read.
  for (std::size_t i = 0; i < widths.size(); ++i) widths[i] = key.ReadInt(ColumnKey(i), widths[i]);
}

bool SaveColumnWidths(TRegKey& key, const std::vector<int>& widths) {
  bool ok = true;
  for (std::size_t i = 0; i < widths.size(); ++i) ok = key.WriteInt(ColumnKey(i), widths[i]) && ok;
  return ok;
}

// The rounding comes last, on the position already moved into the area. Integer division truncates
// towards zero, so negatives are rounded by magnitude: 13 becomes 8, and -5 becomes -8 where plain
// division would give 0.
TPlaceRect CenterInside(const TPlaceRect& form, const TPlaceRect& target, const TPlaceRect& ownArea) {
  TPlaceRect r = form;
  r.left = target.left + (target.width - form.width) / 2;
  r.top = target.top + (target.height - form.height) / 2;
  r = KeepInWorkArea(r, ownArea);
  // Round down, also for negative coordinates (monitors left of the primary).
  r.left = r.left >= 0 ? r.left / 8 * 8 : -((-r.left + 7) / 8 * 8);
  return r;
}

void TRegProfile::BeginBatch() {
  std::lock_guard lock(m_lock);
  OpenRoot();
  inifile::BeginBatch(m_iniPath);
}

bool TRegProfile::EndBatch() {
  std::lock_guard lock(m_lock);
  // Uses the path set at this moment, so the path must stay the same from BeginBatch to here.
  return inifile::EndBatch(m_iniPath);
}
