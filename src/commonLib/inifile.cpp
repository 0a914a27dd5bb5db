/*
 * Parses INI text into a list of classified lines, edits that list and writes it back, so that
 * lines no edit touches keep their text and order. The inifile functions put a cache per path in
 * front of it. Reads go through Load, which parses again when the file's identity has changed;
 * edits go through Modify, which changes a copy and saves it at once or, inside a batch, leaves it
 * for EndBatch. Section and key names compare without regard to case.
 */
#include "inifile.h"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "prgcommon.h"
#include "safefile.h"

namespace {

// White space as the profile functions trim it, plus the end-of-file mark ^Z.
// Only ASCII: an ideographic space at the start of a value is text.
constexpr bool IsIniSpace(char16_t c) noexcept {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f' || c == 0x1A;
}

// The result is a view into s and lives no longer than the text behind it.
std::u16string_view Trim(std::u16string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsIniSpace(s[b])) ++b;
  while (e > b && IsIniSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Compares unit by unit through the lower-case table, so only names of equal length can match.
bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  const char16_t* lower = LowerTableW();
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && lower[a[i]] != lower[b[i]]) return false;
  return true;
}

std::u16string DecodeUtf16(std::string_view bytes, bool bigEndian) {
  std::u16string out(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and spoil the
    // other half of the unit. The bytes 41 00 give 0x0041 as little-endian and 0x4100 as
    // big-endian.
    auto b0 = static_cast<std::uint8_t>(bytes[2 * i]);
    auto b1 = static_cast<std::uint8_t>(bytes[2 * i + 1]);
    out[i] = bigEndian ? static_cast<char16_t>(b0 << 8 | b1) : static_cast<char16_t>(b1 << 8 | b0);
  }
  return out;  // an odd last byte cannot form a unit and is dropped
}

// The byte order mark picks the decoder and is cut off first; without one the bytes are taken as
// ANSI. A file shorter than a mark simply fails the comparison, as substr clamps.
std::u16string DecodeFile(std::string_view bytes) {
  auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  if (starts("\xFF\xFE")) return DecodeUtf16(bytes.substr(2), false);
  if (starts("\xFE\xFF")) return DecodeUtf16(bytes.substr(2), true);
  if (starts("\xEF\xBB\xBF")) return Utf8ToWide(bytes.substr(3));
  return AnsiToWide(bytes);
}

void AppendUtf16Le(std::string& out, std::u16string_view text) {
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
}

// Takes off one pair only, and both ends must be the same quote: 'a' gives a, ""a"" gives "a", and
// a lone quote stays.
std::u16string_view StripQuotes(std::u16string_view v) {
  if (v.size() >= 2 && (v[0] == u'"' || v[0] == u'\'') && v.back() == v[0]) return v.substr(1, v.size() - 2);
  return v;
}

// As the begin of a section it means that there is no header line: the section is the lines before
// the first header.
constexpr std::size_t npos = std::size_t(-1);

}  // namespace

// ---- TIniDocument -------------------------------------------------------

TIniDocument::Line TIniDocument::Classify(std::u16string text) {
  Line line;
  // Moved into place before trimming, because t is a view into line.text.
  line.text = std::move(text);
  std::u16string_view t = Trim(line.text);
  if (t.empty()) return line;
  if (t[0] == u'[') {
    // The last ] closes the name and whatever follows is ignored: "[a]b] x" names the section
    // "a]b". Without a ] the line falls through and becomes a key.
    std::size_t close = t.rfind(u']');
    if (close != std::u16string_view::npos && close > 0) {
      line.kind = Kind::Section;
      line.name = Trim(t.substr(1, close - 1));
      return line;
    }
  }
  line.kind = Kind::Key;
  // The first = splits, so a=b=c has the value b=c. Quotes stay in the value; Get strips them.
  std::size_t eq = t.find(u'=');
  if (eq == std::u16string_view::npos) {
    line.name = t;
  } else {
    line.name = Trim(t.substr(0, eq));
    line.hasValue = true;
    line.value = Trim(t.substr(eq + 1));
  }
  return line;
}

TIniDocument TIniDocument::Parse(std::string_view bytes) {
  TIniDocument doc;
  const std::u16string text = DecodeFile(bytes);
  std::u16string_view rest = text;
  // A final line end adds no empty line: "a\r\nb\r\n" gives two lines.
  while (!rest.empty()) {
    // A line ends at LF; text without any LF left is split at CR.
    std::size_t end = rest.find(u'\n');
    if (end == std::u16string_view::npos) end = rest.find(u'\r');
    std::u16string_view lineText = end == std::u16string_view::npos ? rest : rest.substr(0, end);
    rest = end == std::u16string_view::npos ? std::u16string_view() : rest.substr(end + 1);
    if (!lineText.empty() && lineText.back() == u'\r') lineText.remove_suffix(1);
    doc.m_lines.push_back(Classify(std::u16string(lineText)));
  }
  return doc;
}

// Writes UTF-16LE with its mark whatever encoding was read, and ends every line with CR LF, the
// last one too.
std::string TIniDocument::Serialize() const {
  std::string out("\xFF\xFE", 2);
  std::size_t total = 2;
  // Two bytes for each unit and for CR and LF: the line a=1 takes 2 * (3 + 2) = 10 bytes.
  for (const Line& l : m_lines) total += 2 * (l.text.size() + 2);
  out.reserve(total);
  for (const Line& l : m_lines) {
    AppendUtf16Le(out, l.text);
    AppendUtf16Le(out, u"\r\n");
  }
  return out;
}

// Index of the next header after headerIndex, or the line count when there is none.
std::size_t TIniDocument::SectionEnd(std::size_t headerIndex) const {
  std::size_t i = headerIndex == npos ? 0 : headerIndex + 1;
  while (i < m_lines.size() && m_lines[i].kind != Kind::Section) ++i;
  return i;
}

// begin is the header's own index, end is one past the section's last line. Of several sections
// with the same name only the first is found, so Get and SetRaw work on the same one.
bool TIniDocument::FindSection(std::u16string_view section, std::size_t& begin, std::size_t& end) const {
  section = Trim(section);
  if (section.empty()) {  // the lines before the first section
    begin = npos;
    end = SectionEnd(npos);
    return true;
  }
  for (std::size_t i = 0; i < m_lines.size(); ++i) {
    if (m_lines[i].kind == Kind::Section && EqualNoCase(m_lines[i].name, section)) {
      begin = i;
      end = SectionEnd(i);
      return true;
    }
  }
  return false;
}

std::optional<__uxstrW> TIniDocument::Get(std::u16string_view section, std::u16string_view key) const {
  std::size_t begin, end;
  if (!FindSection(section, begin, end)) return std::nullopt;
  key = Trim(key);
  for (std::size_t i = begin == npos ? 0 : begin + 1; i < end; ++i) {
    const Line& l = m_lines[i];
    if (l.kind != Kind::Key || !EqualNoCase(l.name, key)) continue;
    // The first matching line decides, even when a later duplicate of the key has a value.
    if (!l.hasValue) return std::nullopt;
    return __uxstrW(StripQuotes(l.value));
  }
  return std::nullopt;
}

std::vector<__uxstrW> TIniDocument::KeyNames(std::u16string_view section) const {
  std::vector<__uxstrW> names;
  std::size_t begin, end;
  if (!FindSection(section, begin, end)) return names;
  for (std::size_t i = begin == npos ? 0 : begin + 1; i < end; ++i) {
    const Line& l = m_lines[i];
    // Classify stores comment lines as keys too, so a line such as ;a=1 has to be left out here.
    if (l.kind == Kind::Key && l.hasValue && (l.name.empty() || l.name[0] != u';')) names.emplace_back(l.name);
  }
  return names;
}

std::vector<__uxstrW> TIniDocument::SectionNames() const {
  std::vector<__uxstrW> names;
  for (const Line& l : m_lines) {
    if (l.kind != Kind::Section || l.name.empty()) continue;
    bool seen = false;
    // Repeated sections are listed once, in the first spelling: [Ab] and [AB] give Ab.
    for (const auto& n : names) seen = seen || EqualNoCase(n, l.name);
    if (!seen) names.emplace_back(l.name);
  }
  return names;
}

// rawValue goes into the line as it is, so it must have been through EncodeIniValue. False means
// that the line already holds this value and nothing changed.
bool TIniDocument::SetRaw(std::u16string_view section, std::u16string_view key, std::u16string_view rawValue) {
  section = Trim(section);
  key = Trim(key);
  std::size_t begin, end;
  if (!FindSection(section, begin, end)) {
    std::u16string header = u"[";
    header.append(section).append(u"]");
    m_lines.push_back(Classify(std::move(header)));
    // The new header is the last line, so first equals end below and the key lands right after it.
    begin = m_lines.size() - 1;
    end = m_lines.size();
  }
  const std::size_t first = begin == npos ? 0 : begin + 1;
  for (std::size_t i = first; i < end; ++i) {
    Line& l = m_lines[i];
    if (l.kind != Kind::Key || !EqualNoCase(l.name, key)) continue;
    // Compares the stored form with its quotes, so x and "x" differ here although Get returns x
    // for both.
    if (l.hasValue && l.value == rawValue) return false;
    // Built from the stored name, so the key keeps the spelling it has in the file.
    std::u16string text = l.name;
    text.append(u"=").append(rawValue);
    l = Classify(std::move(text));
    return true;
  }
  // A new key goes after the section's last non-blank line.
  std::size_t at = end;
  while (at > first && Trim(m_lines[at - 1].text).empty()) --at;
  std::u16string text(key);
  text.append(u"=").append(rawValue);
  // The blank lines passed over stay between the new key and the next section.
  m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(at), Classify(std::move(text)));
  return true;
}

// Removes all duplicates of the key, but only in the first section of that name.
bool TIniDocument::DeleteKey(std::u16string_view section, std::u16string_view key) {
  std::size_t begin, end;
  if (!FindSection(section, begin, end)) return false;
  key = Trim(key);
  bool changed = false;
  for (std::size_t i = begin == npos ? 0 : begin + 1; i < end;) {
    if (m_lines[i].kind == Kind::Key && EqualNoCase(m_lines[i].name, key)) {
      m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(i));
      // The next line has moved to index i, so end drops by one and i stays; advancing would skip
      // that line.
      --end;
      changed = true;
    } else {
      ++i;
    }
  }
  return changed;
}

// Removes all sections of that name, not just the one FindSection would return. An empty name
// removes the lines before the first header and also any section headed [].
bool TIniDocument::DeleteSection(std::u16string_view section) {
  section = Trim(section);
  bool changed = false;
  if (section.empty()) {
    std::size_t end = SectionEnd(npos);
    if (end > 0) {
      m_lines.erase(m_lines.begin(), m_lines.begin() + static_cast<std::ptrdiff_t>(end));
      changed = true;
    }
  }
  for (std::size_t i = 0; i < m_lines.size();) {
    if (m_lines[i].kind == Kind::Section && EqualNoCase(m_lines[i].name, section)) {
      std::size_t end = SectionEnd(i);
      m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(i),
                    m_lines.begin() + static_cast<std::ptrdiff_t>(end));
      changed = true;
    } else {
      ++i;
    }
  }
  return changed;
}

// ---- value and name rules ----------------------------------------------

std::u16string EncodeIniValue(std::u16string_view value) {
  // A line break inside the value would start a new line in the file, so a value of a, LF, b is
  // stored as a. The explicit length 3 keeps the NUL in the set.
  std::size_t cut = value.find_first_of(std::u16string_view(u"\r\n\0", 3));
  if (cut != std::u16string_view::npos) value = value.substr(0, cut);
  // Quotes are added where reading would lose something: Classify trims outer white space and Get
  // strips a pair of quotes. So 'x' is stored as "'x'" and comes back as 'x'.
  bool quote = !value.empty() && (IsIniSpace(value.front()) || IsIniSpace(value.back()) ||
                                  StripQuotes(value).size() != value.size());
  if (!quote) return std::u16string(value);
  std::u16string out = u"\"";
  out.append(value).append(u"\"");
  return out;
}

bool IsValidIniSection(std::u16string_view name) {
  return name.find_first_of(std::u16string_view(u"\r\n\0", 3)) == std::u16string_view::npos;
}

// An = would move the point where the line splits, and a leading [ could turn it into a header:
// key [a] with value 1 would read back as section a. An empty key is accepted.
bool IsValidIniKey(std::u16string_view name) {
  std::u16string_view t = Trim(name);
  return IsValidIniSection(name) && name.find(u'=') == std::u16string_view::npos && (t.empty() || t[0] != u'[');
}

// ---- file store ------------------------------------------------------------

namespace inifile {
namespace {

// Compared to tell whether a file changed since it was read. The inode catches a file replaced
// under the same name, ctime a rewrite that restored size and mtime. All missing files have equal
// ids, so that result stays cached until the file appears.
struct FileId {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};
  bool operator==(const FileId& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

struct Cached {
  FileId id;
  bool valid = false;     // id matched the file when doc was read
  bool readable = false;  // missing, or read whole: safe to rewrite
  int batch = 0;          // open batch scopes
  bool dirty = false;     // doc holds writes the file lacks yet
  TIniDocument doc;
};

// Held for the whole of each operation, file access included, because Load returns a reference
// into g_cache that DropCache on another thread could otherwise erase.
std::mutex g_mutex;
std::unordered_map<std::string, Cached> g_cache;  // guarded by g_mutex

FileId Identify(const std::string& path) {
  FileId id;
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return id;
  id.exists = true;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  id.mtime = st.st_mtim;
  id.ctime = st.st_ctim;
  return id;
}

// The file's document, read again when the file changed. Caller holds g_mutex.
Cached& Load(const std::string& path) {
  Cached& c = g_cache[path];
  if (c.dirty) return c;  // a batch's writes are not on disk yet
  // Taken before the read: if the file changes in between, the stored id is already out of date
  // and the next Load reads again.
  FileId id = Identify(path);
  if (c.valid && c.id == id) return c;
  c.id = id;
  c.valid = true;
  std::string bytes;
  bool missing = false;
  if (ReadWholeFile(path, bytes, &missing)) {
    c.readable = true;
    c.doc = TIniDocument::Parse(bytes);
  } else {
    // A file that exists but cannot be read must not be replaced.
    c.readable = missing;
    c.doc = TIniDocument();
  }
  return c;
}

// edit returns whether it changed the document. The result is true also when there was nothing to
// change, and the file is then not written; it is false for an empty path, an unreadable file or a
// failed write.
template <class Edit>
bool Modify(const std::string& path, Edit edit) {
  if (path.empty()) return false;
  std::lock_guard lock(g_mutex);
  Cached& c = Load(path);
  if (!c.readable) return false;
  // Edited as a copy, so that a failed write leaves the cached document as it was.
  TIniDocument doc = c.doc;
  if (!edit(doc)) return true;  // nothing to change
  // Load hands out this document while dirty is set, so reads inside the batch see its writes, and
  // changes made to the file by others are not looked at.
  if (c.batch > 0) {
    c.doc = std::move(doc);
    c.dirty = true;
    return true;
  }
  if (!WriteFileAtomic(path, doc.Serialize())) return false;
  c.doc = std::move(doc);
  // Taken again after the write; with the old id the next Load would parse the file just written.
  c.id = Identify(path);
  c.valid = c.id.exists;
  return true;
}

}  // namespace

// A missing or empty file is written with just the UTF-16LE mark; one with content is only checked
// for write access.
bool PrepareFile(const std::string& path) {
  if (path.empty()) return false;
  std::lock_guard lock(g_mutex);
  FileId id = Identify(path);
  if (!id.exists || id.size == 0) {
    g_cache.erase(path);
    return WriteFileAtomic(path, std::string_view("\xFF\xFE", 2));
  }
  // Without O_CREAT and O_TRUNC the open tests access and leaves the contents alone.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

std::optional<__uxstrW> GetString(const std::string& path, std::u16string_view section, std::u16string_view key) {
  std::lock_guard lock(g_mutex);
  return Load(path).doc.Get(section, key);
}

std::vector<__uxstrW> GetKeyNames(const std::string& path, std::u16string_view section) {
  std::lock_guard lock(g_mutex);
  return Load(path).doc.KeyNames(section);
}

std::vector<__uxstrW> GetSectionNames(const std::string& path) {
  std::lock_guard lock(g_mutex);
  return Load(path).doc.SectionNames();
}

bool WriteString(const std::string& path, std::u16string_view section, std::u16string_view key,
                 std::u16string_view value) {
  // Such names would break the line structure and are refused, whereas a value with a line break
  // is cut by EncodeIniValue.
  if (!IsValidIniSection(section) || !IsValidIniKey(key)) return false;
  const std::u16string raw = EncodeIniValue(value);
  return Modify(path, [&](TIniDocument& doc) { return doc.SetRaw(section, key, raw); });
}

bool DeleteKey(const std::string& path, std::u16string_view section, std::u16string_view key) {
  return Modify(path, [&](TIniDocument& doc) { return doc.DeleteKey(section, key); });
}

bool DeleteSection(const std::string& path, std::u16string_view section) {
  return Modify(path, [&](TIniDocument& doc) { return doc.DeleteSection(section); });
}

// Entries with an open batch stay, as they hold the nesting count and perhaps unsaved writes.
void DropCache() {
  std::lock_guard lock(g_mutex);
  for (auto it = g_cache.begin(); it != g_cache.end();) {
    if (it->second.batch > 0) ++it;
    else it = g_cache.erase(it);
  }
}

// Batches nest by count: each call needs its own EndBatch, and only the outermost one writes. An
// entry created here is not valid yet, so the first Load reads the file.
void BeginBatch(const std::string& path) {
  if (path.empty()) return;
  std::lock_guard lock(g_mutex);
  ++g_cache[path].batch;
}

bool EndBatch(const std::string& path) {
  if (path.empty()) return false;
  std::lock_guard lock(g_mutex);
  auto found = g_cache.find(path);
  if (found == g_cache.end() || found->second.batch == 0) return false;
  Cached& c = found->second;
  if (--c.batch > 0 || !c.dirty) return true;
  // Cleared before the write, because Load returns a dirty entry without looking at the file, and
  // after a failure it has to read again.
  c.dirty = false;
  if (!WriteFileAtomic(path, c.doc.Serialize())) {
    c.valid = false;  // read the file again: the batch's writes are lost
    return false;
  }
  c.id = Identify(path);
  c.valid = c.id.exists;
  return true;
}

}  // namespace inifile
