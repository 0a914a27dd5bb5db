/*
 * Supplies the program's message texts by number, from a text file, from built-in defaults or from
 * slots set at run time. MessageText picks the source by the id's range; for file ids it asks
 * TTextResource and falls back to kDefaults when the file gives nothing. TTextResource finds an
 * entry by counting lines and remembers where blocks of entries begin, so later lookups scan less.
 * The file reader and the slots are shared state, each behind its own lock, so texts can be
 * fetched from several threads.
 */
#include "app/Msgtext.h"

#include <array>

#include "commonLib/appfolders.h"
#include "commonLib/debuglog.h"
#include "commonLib/prgcommon.h"

namespace {

// Empty lines and lines starting with "#" or ";" do not count as entries, so adding one leaves the
// numbering alone, while inserting an entry shifts the ids of those after it.
bool IsEntry(const __uxstrW& line) { return !line.empty() && line[0] != u'#' && line[0] != u';'; }

// A default is found by its id, not by its position, so gaps in the numbering are fine; an id
// without a default gives an empty text.
struct TDefaultText {
  std::int32_t id;
  const char16_t* text;
};

// The program's own texts, used when the message-text file lacks an entry.
constexpr TDefaultText kDefaults[] = {
    {0x10000002, u"*.*"},
    {0x10000005, u"Enter an existing folder or file to search in."},
    {0x10000006, u"The jump history file could not be opened."},
    {0x10000007, u"Close the tab \"%s\"?"},
    {0x10000008, u"%s could not be copied to the cache: the cache folder was not found. The original file was searched."},
    {0x10000009, u"%s could not be copied to the cache: the disk is full. The original file was searched."},
    {0x1000000A, u"%s could not be copied to the cache. The original file was searched."},
    {0x1000000D, u"No more tabs can be opened."},
    {0x1000000F, u"Another tab already has this name."},
    {0x10000010, u"Enter a tab name without \"\\\" and \"]\"."},
    {0x10000013, u"Open Line"},
    {0x10000014, u"Move the caret to the word to search for:"},
    {0x10000015, u"The download is complete and verified."},
    {0x10000016, u"The file could not be created."},
    {0x10000017, u"The download failed (error %d)."},
    {0x10000018, u"Bad request (400)."},
    {0x10000019, u"Unauthorized (401)."},
    {0x1000001A, u"Forbidden (403)."},
    {0x1000001B, u"Not found (404)."},
    {0x1000001C, u"Proxy authentication required (407)."},
    {0x1000001D, u"Request timeout (408)."},
    {0x1000001E, u"Internal server error (500)."},
    {0x1000001F, u"Service unavailable (503)."},
    {0x10000020, u"Gateway timeout (504)."},
    {0x10000021, u"The download was cancelled."},
    {0x10000022, u"The downloaded file is damaged (checksum mismatch)."},
    {0x10000023, u"The downloaded file could not be read."},
    {0x10000024, u"The download location was not found."},
    {0x10000029, u"No editor is set. Enter the editor's command line in the settings."},
    {0x1000002A, u"No tool is set. Enter the tool's command line in the settings."},
    {0x1000002B, u"The file could not be opened: %s (%d)"},
    {0x1000002E, u"Use the cache for a folder on a local drive? Local drives are usually fast enough without it."},
    {0x1000002F, u"Download and install the latest version?"},
    {0x10000030, u"Remove the selected search set?"},
    {0x10000031, u"ASDFGHKL"},
    {0x10000032, u"J"},
    {0x10000033, u"Google\thttps://www.google.com/search?q=&E(&C(utf-8,$p))\t"
                 u"Wikipedia\thttps://en.wikipedia.org/w/index.php?search=&E(&C(utf-8,$p))"},
    {0x10000034, u"Reset these sites to their initial addresses?\r\n\r\n%s"},
    {0x10000035, u"Enter a name for the site."},
    {0x10000036, u"Another site already has this name."},
    {0x10000037, u" will be removed. Continue?"},
    {0x10000038, u"Delete the old cache folder?"},
    {0x10000039, u"Stop the searches that use the cache?"},
    {0x1000003A, u"The old cache folder could not be deleted."},
    {0x1000003B, u"Remove Site"},
    {0x10000040, u"%s: the regular expression gave up on lines at its match limit; they may hold hits."},
    {0x10000041, u"%s has more than 2,147,483,648 lines: hits past that line are shown on it."},
    {0x10000042, u"The pattern is longer than 8,192 characters and was not searched."},
};

// The file member needs no cover from this lock because TTextResource locks itself.
struct TMessageState {
  std::mutex lock;  // the slot texts
  TTextResource file;
  std::array<__uxstrW, 16> builtin;
  std::array<__uxstrW, 8> list;
};

// A function-local static is built on first use, and the language makes that safe even when two
// threads arrive together.
TMessageState& State() {
  static TMessageState state;
  return state;
}

}  // namespace

// ---- TTextResource ------------------------------------------------------------------

bool TTextResource::Open(const std::string& path, std::int32_t base) {
  std::lock_guard lock(m_lock);
  // Cleared before the attempt, so a failed open leaves the resource closed and lookups return
  // nothing instead of using old positions.
  m_open = false;
  m_pos.clear();
  m_base = base;
  if (m_in.Open(path.c_str()) != 0) return false;
  // -1 marks a block whose position is not known yet. Entry reads slot 1 unconditionally, so
  // kGrowBlocks must be at least 2.
  m_pos.assign(kGrowBlocks, -1);
  m_pos[0] = m_in.Tell();  // after the byte-order mark
  m_open = m_pos[0] >= 0;
  return m_open;
}

void TTextResource::Close() {
  std::lock_guard lock(m_lock);
  m_in.Close();
  m_open = false;
  m_pos.clear();
}

bool TTextResource::IsOpen() {
  std::lock_guard lock(m_lock);
  return m_open;
}

std::vector<std::int64_t> TTextResource::KnownBlocks() {
  std::lock_guard lock(m_lock);
  return m_pos;
}

// The id's distance from the base is the entry number, counted from 0: base + 5 is the sixth
// entry.
std::optional<__uxstrW> TTextResource::Text(std::int32_t id) {
  const std::int32_t base = m_base.load();
  if (id < base) return std::nullopt;
  return Entry(static_cast<std::size_t>(id - base));
}

// Seeks to the nearest known block start at or before the entry and counts entries forward from
// there, noting the block starts it passes. The lock is held throughout because the file position
// and m_pos are shared. Nothing is returned when the file is closed, cannot be positioned or ends
// too early.
std::optional<__uxstrW> TTextResource::Entry(std::size_t n) {
  std::lock_guard lock(m_lock);
  if (!m_open) return std::nullopt;
  const std::size_t block = n / kBlock;
  // Rounds up to a multiple of kGrowBlocks: a block equal to kGrowBlocks makes the table twice
  // that long.
  if (block >= m_pos.size()) m_pos.resize((block / kGrowBlocks + 1) * kGrowBlocks, -1);
  std::size_t from = block;
  if (m_pos[from] < 0) {
    // Scans start at a known block and record each block start they reach, so block 1 becomes
    // known before any later one. While it is unknown, the search can go straight to block 0.
    if (m_pos[1] < 0) {
      from = 0;
    } else {
      while (m_pos[from] < 0) --from;  // block 0 is always known
    }
  }
  if (m_in.Seek(static_cast<std::uint64_t>(m_pos[from])) != 0) return std::nullopt;
  std::size_t entry = from * kBlock;
  __uxstrW line;
  for (;;) {
    // Taken before ReadLine, so a recorded position is the start of the block's first entry and
    // not of the line after it.
    const std::int64_t at = m_in.Tell();
    if (m_in.ReadLine(line) < 0) return std::nullopt;
    if (!IsEntry(line)) continue;
    // The counter still holds this line's own number here; it must be compared and advanced after
    // the position is noted.
    if (entry % kBlock == 0 && m_pos[entry / kBlock] < 0) m_pos[entry / kBlock] = at;
    if (entry == n) break;
    ++entry;
  }
  // What stands left of the first "=" is not checked against the id, since the position alone
  // decides. Further "=" belong to the text: "x=a=b" gives "a=b".
  const std::size_t eq = line.find(u'=');
  // An entry without "=" is an empty text, not a missing one, so MessageText does not replace it
  // with the default.
  if (eq == std::u16string::npos) return __uxstrW();
  return ExpandMessageEscapes(std::u16string_view(line).substr(eq + 1));
}

__uxstrW ExpandMessageEscapes(std::u16string_view text) {
  __uxstrW out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (text[i] != u'\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char16_t c = text[++i];
    // The escaped character is consumed together with its backslash, so two backslashes followed
    // by n give one backslash and the letter n, not a newline.
    out += c == u'n' ? u'\n' : c == u'r' ? u'\r' : c == u't' ? u'\t' : c;
  }
  return out;
}

// ---- the program's texts ------------------------------------------------------------

bool OpenMessageTexts(const std::string& path) {
  std::string file = path;
  // An empty path selects the text file in the program's folder.
  if (file.empty()) {
    const std::string folder = ProgramFolder();
    if (folder.empty()) return false;
    file = folder + "/sifter.txr";
  }
  return State().file.Open(file, kMsgFileBase);
}

void CloseMessageTexts() { State().file.Close(); }

__uxstrW DefaultMessageText(std::int32_t id) {
  for (const TDefaultText& d : kDefaults)
    if (d.id == id) return d.text;
  return {};
}

__uxstrW MessageText(std::int32_t id) {
  TMessageState& s = State();
  if (id >= kMsgFileBase && id <= 0x1FFFFFFF) {
    // A file that was never opened or lacks the entry gives nothing here, so messages work without
    // it.
    if (std::optional<__uxstrW> text = s.file.Text(id)) return std::move(*text);
    return DefaultMessageText(id);
  }
  if (id >= kMsgBuiltinBase && id < kMsgBuiltinBase + 16) {
    // The returned copy is made before the lock is released, so a setter on another thread cannot
    // change the text halfway through.
    std::lock_guard lock(s.lock);
    return s.builtin[static_cast<std::size_t>(id - kMsgBuiltinBase)];
  }
  if (id >= kMsgListBase && id < kMsgListBase + 8) {
    std::lock_guard lock(s.lock);
    return s.list[static_cast<std::size_t>(id - kMsgListBase)];
  }
  // Ids past the last list slot and negative ones are logged before the empty text is returned.
  if (id > kMsgListBase + 7 || id < 0) {
    DebugPrint("id error:%x", static_cast<unsigned>(id));
    return {};
  }
  // The program keeps no string table of its own below the file numbers.
  return {};
}

void MessageTextList(std::int32_t id, std::u16string_view separators, TStringList& list) {
  SplitText(list, MessageText(id), separators);
}

void SetBuiltinMessageText(int index, std::u16string_view text) {
  // An index outside the 16 slots is ignored and leaves the stored texts unchanged.
  if (index < 0 || index >= 16) return;
  std::lock_guard lock(State().lock);
  State().builtin[static_cast<std::size_t>(index)] = __uxstrW(text);
}

void SetListMessageText(int index, std::u16string_view text) {
  // The same rule for the 8 list slots, which MessageText reads from kMsgListBase upwards: index 3
  // is id kMsgListBase + 3.
  if (index < 0 || index >= 8) return;
  std::lock_guard lock(State().lock);
  State().list[static_cast<std::size_t>(index)] = __uxstrW(text);
}
