// The settings object: a root key on the settings file and a cache of the
// current section, plus the helpers that windows use to remember their place.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "regkey.h"

class TRegProfile {
 public:
  explicit TRegProfile(std::string iniPath = {});
  TRegProfile(const TRegProfile&) = delete;
  TRegProfile& operator=(const TRegProfile&) = delete;
  virtual ~TRegProfile();

  // The settings file; takes effect when the root is opened next.
  void SetIniPath(std::string path);
  const std::string& IniPath() const noexcept { return m_iniPath; }

  // Opens the root on first use (making the file ready: created with the
  // UTF-16LE mark when missing, given the mark when empty), then selects
  // section: null closes the current section; the current name returns at
  // once; another name becomes current. False when there is no settings file
  // path or the file could not be made ready (reads then give their
  // defaults and writes fail).
  bool OpenSection(const char16_t* section, bool create);

  // A null section keeps the current one.
  std::int32_t ReadInt(const char16_t* section, std::u16string_view key, std::int32_t def);
  bool WriteInt(const char16_t* section, std::u16string_view key, std::int32_t value);
  __uxstrW ReadString(const char16_t* section, std::u16string_view key, std::u16string_view def);
  bool WriteString(const char16_t* section, std::u16string_view key, std::u16string_view value);

  // The key of section after selecting it, for reading several values; valid
  // until another section is selected. Null when there is no settings file.
  TRegKey* Section(std::u16string_view name);
  const std::u16string& CurrentSection() const noexcept { return m_sectionName; }

  // Closes the section key and the root.
  void Close();

  // Writes made between BeginBatch and the matching EndBatch reach the
  // settings file in one atomic rewrite when the outermost scope ends.
  // EndBatch is false when that rewrite failed.
  void BeginBatch();
  bool EndBatch();

  // Serialises every access; threads other than the GUI thread use the
  // *Shared calls below, which take it and leave the current section alone.
  std::recursive_mutex& Lock() noexcept { return m_lock; }
  std::int32_t ReadIntShared(std::u16string_view section, std::u16string_view key, std::int32_t def);
  __uxstrW ReadStringShared(std::u16string_view section, std::u16string_view key, std::u16string_view def);
  bool WriteIntShared(std::u16string_view section, std::u16string_view key, std::int32_t value);
  bool WriteStringShared(std::u16string_view section, std::u16string_view key, std::u16string_view value);

 private:
  bool OpenRoot();
  bool Select(const char16_t* section);

  std::recursive_mutex m_lock;
  std::string m_iniPath;                // guarded by m_lock
  std::u16string m_sectionName;         // guarded by m_lock
  std::unique_ptr<TRegKey> m_root;      // guarded by m_lock
  std::unique_ptr<TRegKey> m_section;   // guarded by m_lock
  bool m_fileReady = false;             // guarded by m_lock
};

// A batch of settings writes for the life of the object.
class TSettingsBatch {
 public:
  explicit TSettingsBatch(TRegProfile& profile) : m_profile(profile) { m_profile.BeginBatch(); }
  ~TSettingsBatch() {
    if (!m_ended) m_profile.EndBatch();
  }
  TSettingsBatch(const TSettingsBatch&) = delete;
  TSettingsBatch& operator=(const TSettingsBatch&) = delete;
  // Ends the batch now; false when the rewrite failed.
  bool Commit() {
    m_ended = true;
    return m_profile.EndBatch();
  }

 private:
  TRegProfile& m_profile;
  bool m_ended = false;
};

// ---- window placement ---------------------------------------------------------
// Plain geometry; the GUI supplies the rectangles and the monitor work areas.

struct TPlaceRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  int Right() const noexcept { return left + width; }
  int Bottom() const noexcept { return top + height; }
  bool operator==(const TPlaceRect&) const = default;
};

struct TPlacePoint {
  int x = 0;
  int y = 0;
};

// Reads "Left" and "Top" (relative to ownerOrigin when given, else screen
// coordinates) and, for resizable forms, "Width" and "Height"; form's values
// are the defaults.
TPlaceRect ReadPlacement(TRegKey& key, const TPlaceRect& form, bool resizable, const TPlacePoint* ownerOrigin);
// Keeps a rectangle inside a work area: past the right (bottom) edge it moves
// back to end there, left of (above) the area it moves to its left (top) edge.
TPlaceRect KeepInWorkArea(TPlaceRect rect, const TPlaceRect& workArea);
// ReadPlacement followed by KeepInWorkArea on the work area of the monitor
// nearest to the read rectangle, which workAreaFor returns.
template <class WorkAreaFor>
TPlaceRect RestorePlacement(TRegKey& key, const TPlaceRect& form, bool resizable, const TPlacePoint* ownerOrigin,
                            WorkAreaFor workAreaFor) {
  TPlaceRect r = ReadPlacement(key, form, resizable, ownerOrigin);
  return KeepInWorkArea(r, workAreaFor(r));
}
// Writes "Left" and "Top" (relative to ownerOrigin when given) and, for
// resizable forms, "Width" and "Height".
bool SavePlacement(TRegKey& key, const TPlaceRect& form, bool resizable, const TPlacePoint* ownerOrigin);
// Column widths under "LVColWidth_0", "LVColWidth_1", ...; the current widths
// are the defaults.
void RestoreColumnWidths(TRegKey& key, std::vector<int>& widths);
bool SaveColumnWidths(TRegKey& key, const std::vector<int>& widths);
// Centres form on target, keeps it inside ownArea and rounds the left edge
// down to a multiple of 8.
TPlaceRect CenterInside(const TPlaceRect& form, const TPlaceRect& target, const TPlaceRect& ownArea);
// Centres form on owner (on centerArea, the monitor work area, when there is
// no owner or it is minimised: pass null), keeps it inside the work area of
// the monitor it then lies on (workAreaFor) and rounds the left edge down to a
// multiple of 8.
template <class WorkAreaFor>
TPlaceRect CenterOnOwner(const TPlaceRect& form, const TPlaceRect* owner, const TPlaceRect& centerArea,
                         WorkAreaFor workAreaFor) {
  const TPlaceRect& target = owner ? *owner : centerArea;
  TPlaceRect centred = form;
  centred.left = target.left + (target.width - form.width) / 2;
  centred.top = target.top + (target.height - form.height) / 2;
  return CenterInside(form, target, workAreaFor(centred));
}
