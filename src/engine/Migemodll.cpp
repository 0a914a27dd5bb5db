#include "engine/Migemodll.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <system_error>
#include <vector>

#include "commonLib/prgcommon.h"
#include "engine/Bregonigctrl.h"
#include "engine/Enginelog.h"
#include "engine/Foldfind.h"

namespace {

std::mutex g_romajiLock;  // guards everything below and every query
std::unique_ptr<TMigemo> g_migemo;
std::string g_library = kMigemoLibrary;
std::string g_dictionary;  // empty: the default

std::string ProgramDir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

bool Readable(const std::string& path) { return !path.empty() && ::access(path.c_str(), R_OK) == 0; }

std::string ResolveDict() {
  if (!g_dictionary.empty()) return g_dictionary;
  const std::string dir = ProgramDir();
  if (!dir.empty()) {
    const std::string beside = dir + "/dict/migemo-dict";
    if (Readable(beside)) return beside;
  }
  return kMigemoSystemDict;
}

// The library guesses the dictionary's charset from this many leading bytes;
// every part starts with at least these bytes of the file, so that the guess
// is the same.
constexpr std::size_t kCharsetSniffBytes = 4096;

// The tables the library loads from beside its dictionary, in its order.
constexpr struct {
  int id;
  const char* name;
} kTables[] = {{kMigemoDictRoma2Hira, "roma2hira.dat"},
               {kMigemoDictHira2Kata, "hira2kata.dat"},
               {kMigemoDictHan2Zen, "han2zen.dat"},
               {kMigemoDictZen2Han, "zen2han.dat"}};

// Where the library looks for the tables: what precedes the dictionary
// path's last separator, "." when that is empty.
std::string TableDir(const std::string& dict) {
  const auto sep = dict.find_last_of("/\\");
  return sep == std::string::npos || sep == 0 ? std::string(".") : dict.substr(0, sep);
}

bool ReadWholeFile(const std::string& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // The size is a hint: the file is read to its end, whatever it is now.
  text.assign(::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 1 << 16, '\0');
  std::size_t size = 0;
  bool ok = true;
  for (;;) {
    if (size == text.size()) text.resize(text.size() * 2);
    const ssize_t n = ::read(fd, text.data() + size, text.size() - size);
    if (n > 0) {
      size += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  text.resize(size);
  return ok;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// One entry as the library's reader splits the dictionary: a reading from
// the first byte that is no space up to a tab (it may run over line ends),
// then its words up to the end of that line. A line whose first byte that
// is no space is ';' is a comment.
struct TEntry {
  std::size_t begin;  // the reading's first byte
  std::size_t tab;    // the tab after the reading
  std::size_t end;    // past the line end, or the end of the text
};

// The next entry from pos on; false when none is left (a reading that no
// tab ends adds nothing to the library's tree).
bool NextEntry(std::string_view text, std::size_t& pos, TEntry& entry) {
  const std::size_t size = text.size();
  const char* data = text.data();
  while (pos < size) {
    const unsigned char c = static_cast<unsigned char>(data[pos]);
    if (std::isspace(c)) {
      ++pos;
      continue;
    }
    if (c == ';') {
      const void* nl = std::memchr(data + pos, '\n', size - pos);
      pos = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - data) + 1 : size;
      continue;
    }
    const void* tab = std::memchr(data + pos, '\t', size - pos);
    if (!tab) break;
    entry.begin = pos;
    entry.tab = static_cast<std::size_t>(static_cast<const char*>(tab) - data);
    const void* nl = std::memchr(data + entry.tab + 1, '\n', size - entry.tab - 1);
    entry.end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - data) + 1 : size;
    pos = entry.end;
    return true;
  }
  pos = size;
  return false;
}

// Where the head ends that every part carries: past the first entry that
// reaches kCharsetSniffBytes.
std::size_t HeadEnd(std::string_view text) {
  std::size_t pos = 0;
  TEntry entry;
  while (pos < kCharsetSniffBytes && NextEntry(text, pos, entry)) {
  }
  return pos;
}

// The library's tree is one of bytes and the dictionary may be in any
// charset, so entries are told apart by their first bytes: as many as the
// lead byte of a UTF-8 sequence announces, one for any other byte.
std::size_t LeadLength(unsigned char b) { return b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : 1; }

std::uint64_t PackLead(const unsigned char* bytes, std::size_t n) {
  std::uint64_t key = static_cast<std::uint64_t>(n) << 32;
  for (std::size_t i = 0; i < n; ++i) key |= static_cast<std::uint64_t>(bytes[i]) << (8 * (3 - i));
  return key;
}

// How many of a reading's first four bytes the library's tree keeps: it
// ends a reading at a NUL.
std::size_t KnownBytes(const char* reading, std::size_t size) {
  std::size_t known = 0;
  while (known < 4 && known < size && reading[known] != 0) ++known;
  return known;
}

// The reading's first character, false when the reading ends inside it.
bool ReadingLead(const char* reading, std::size_t size, std::uint64_t& lead) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(reading);
  const std::size_t known = KnownBytes(reading, size);
  if (known == 0 || known < LeadLength(bytes[0])) return false;
  lead = PackLead(bytes, LeadLength(bytes[0]));
  return true;
}

// The first characters of the forms a query looks up, and the test whether
// an entry's reading starts with one of them.
class TReach {
 public:
  // The first bytes (at most four, no NUL) of a word the query handed to
  // the generator. The reading looked up with the word itself is the word
  // with some of its bytes lowered: add every such spelling.
  void Add(std::string_view start) {
    unsigned char bytes[4];
    const std::size_t size = std::min<std::size_t>(start.size(), 4);
    if (size == 0) return;
    std::memcpy(bytes, start.data(), size);
    unsigned mask = 0;
    for (std::size_t i = 0; i < size; ++i)
      if (std::tolower(bytes[i]) != bytes[i]) mask |= 1u << i;
    for (unsigned pick = mask;; pick = (pick - 1) & mask) {
      unsigned char spelt[4];
      for (std::size_t i = 0; i < size; ++i)
        spelt[i] = pick & (1u << i) ? static_cast<unsigned char>(std::tolower(bytes[i])) : bytes[i];
      const std::size_t lead = LeadLength(spelt[0]);
      if (size >= lead)
        m_leads.push_back(PackLead(spelt, lead));
      else
        m_cut.emplace_back(reinterpret_cast<const char*>(spelt), size);
      if (pick == 0) break;
    }
  }
  void Seal() {
    std::sort(m_leads.begin(), m_leads.end());
    m_leads.erase(std::unique(m_leads.begin(), m_leads.end()), m_leads.end());
  }
  // Whether a lookup of one of the forms can reach the reading.
  bool Reaches(const char* reading, std::size_t size) const {
    std::uint64_t lead = 0;
    if (ReadingLead(reading, size, lead) && std::binary_search(m_leads.begin(), m_leads.end(), lead)) return true;
    // A form that ends inside its first character (text not in UTF-8)
    // reaches every reading it begins.
    const std::size_t known = KnownBytes(reading, size);
    for (const auto& cut : m_cut)
      if (cut.size() <= known && std::memcmp(cut.data(), reading, cut.size()) == 0) return true;
    return false;
  }
  const std::vector<std::uint64_t>& Leads() const noexcept { return m_leads; }
  bool HasCuts() const noexcept { return !m_cut.empty(); }

 private:
  std::vector<std::uint64_t> m_leads;  // sorted
  std::vector<std::string> m_cut;
};

// The words one query of the probe hands to its generator. Every character
// gets a code of its own, so the generator never finds a word it has and
// never stops inside one: a word ends where it reads the terminator, and
// the next read starts the next word.
struct TWatch {
  std::vector<std::string> starts;
  unsigned int lastCode = 0;
  bool atStart = true;
  bool failed = false;
};
thread_local TWatch* t_watch = nullptr;

int WatchChar(const unsigned char* in, unsigned int* out) noexcept {
  TWatch* watch = t_watch;
  if (*in == 0) {
    if (out) *out = 0;
    if (watch) watch->atStart = true;
    return 1;
  }
  if (watch && watch->atStart) {
    watch->atStart = false;
    std::size_t size = 0;
    while (size < 4 && in[size] != 0) ++size;
    try {
      watch->starts.emplace_back(reinterpret_cast<const char*>(in), size);
    } catch (...) {
      watch->failed = true;
    }
  }
  if (out) *out = watch ? ++watch->lastCode : 1;
  return 1;
}

// The probe's expression is thrown away: keep it short.
int WatchOut(unsigned int, unsigned char* out) noexcept {
  if (out) out[0] = '.';
  return 1;
}

}  // namespace

bool TMigemoLoader::LoadMigemo(const std::string& name) {
  if (!Load(name)) return false;
  if (!Bind(migemo_open, "migemo_open") || !Bind(migemo_close, "migemo_close") ||
      !Bind(migemo_query, "migemo_query") || !Bind(migemo_release, "migemo_release")) {
    Free();
    return false;
  }
  Bind(migemo_is_enable, "migemo_is_enable");
  Bind(migemo_load, "migemo_load");
  Bind(migemo_setproc_char2int, "migemo_setproc_char2int");
  Bind(migemo_setproc_int2char, "migemo_setproc_int2char");
  return true;
}

TMigemo::~TMigemo() {
  if (m_probe) m_loader.migemo_close(m_probe);
  if (m_live) m_loader.migemo_close(m_live);
  if (m_whole) m_loader.migemo_close(m_whole);
}

bool TMigemo::Open(const std::string& library, const std::string& dictionary) {
  if (!m_loader.LoadMigemo(library)) {
    EngineLog("Migemo DLL load error");
    return false;
  }
  m_dictPath = dictionary;
  // The library opens a missing dictionary without complaint and then only
  // echoes the query: check first.
  if (Readable(dictionary)) {
    if (m_loader.CanLoadParts() && ReadWholeFile(dictionary, m_text)) {
      m_headEnd = HeadEnd(m_text);
      const std::string_view head = std::string_view(m_text).substr(0, m_headEnd);
      m_live = OpenPart(head);
      m_probe = m_live ? OpenPart(head) : nullptr;
      if (m_probe) {
        // After the dictionary: its load sets the generator's procedures.
        m_loader.migemo_setproc_char2int(m_probe, WatchChar);
        if (m_loader.migemo_setproc_int2char) m_loader.migemo_setproc_int2char(m_probe, WatchOut);
        m_liveBytes = head.size();
      }
    }
    if (!m_probe) {
      if (m_live) m_loader.migemo_close(m_live);
      m_live = nullptr;
      std::string().swap(m_text);
      Whole();
    }
  }
  if (!m_probe && !m_whole) {
    EngineLog("Migemo open error");
    return false;
  }
  return true;
}

bool TMigemo::Load(void* handle, std::string_view text) {
  // The library reads its dictionary from a path: an anonymous file's.
  const int fd = ::memfd_create("migemo-dict", MFD_CLOEXEC);
  if (fd < 0) return false;
  bool loaded = false;
  if (WriteAll(fd, text)) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    loaded = m_loader.migemo_load(handle, kMigemoDictMigemo, path.c_str()) == kMigemoDictMigemo;
  }
  ::close(fd);
  return loaded;
}

void* TMigemo::OpenPart(std::string_view text) {
  void* handle = m_loader.migemo_open(nullptr);
  if (!handle) return nullptr;
  if (!Load(handle, text)) {
    m_loader.migemo_close(handle);
    return nullptr;
  }
  // As the library's own open does: the tables after the dictionary, and
  // only those that are there.
  const std::string dir = TableDir(m_dictPath);
  for (const auto& table : kTables) m_loader.migemo_load(handle, table.id, (dir + "/" + table.name).c_str());
  return handle;
}

void* TMigemo::Whole() {
  if (!m_whole && Readable(m_dictPath)) {
    m_whole = m_loader.migemo_open(m_dictPath.c_str());
    if (m_whole && m_loader.migemo_is_enable && !m_loader.migemo_is_enable(m_whole)) {
      m_loader.migemo_close(m_whole);
      m_whole = nullptr;
    }
  }
  return m_whole;
}

void* TMigemo::Prepare(const std::string& query, bool& own) {
  own = false;
  TWatch watch;
  t_watch = &watch;
  unsigned char* answer = m_loader.migemo_query(m_probe, reinterpret_cast<const unsigned char*>(query.c_str()));
  t_watch = nullptr;
  if (!answer) return nullptr;
  m_loader.migemo_release(m_probe, answer);
  if (watch.failed) return nullptr;
  TReach reach;
  for (const auto& start : watch.starts) reach.Add(start);
  reach.Seal();

  // Entries are taken in the file's order, and all entries of a first
  // character at once: the tree under every reading a query looks up is
  // then the one the whole file builds, and so is the answer.
  const std::string_view text = m_text;
  std::size_t pos = m_headEnd;
  TEntry entry;
  if (reach.HasCuts()) {
    // Such a form spans several first characters: a handle of its own.
    std::string part(text.substr(0, m_headEnd));
    while (NextEntry(text, pos, entry))
      if (reach.Reaches(text.data() + entry.begin, entry.tab - entry.begin))
        part.append(text.substr(entry.begin, entry.end - entry.begin));
    void* handle = OpenPart(part);
    own = handle != nullptr;
    m_lastDictBytes = part.size();
    return handle;
  }
  std::vector<std::uint64_t> fresh;
  std::set_difference(reach.Leads().begin(), reach.Leads().end(), m_loaded.begin(), m_loaded.end(),
                      std::back_inserter(fresh));
  if (!fresh.empty()) {
    // A load guesses the charset again while none is known: a comment of
    // plain ASCII in front keeps it unknown, as the whole file's head did.
    std::string more(kCharsetSniffBytes - 1, ';');
    more += '\n';
    const std::size_t prefix = more.size();
    std::uint64_t lead = 0;
    while (NextEntry(text, pos, entry))
      if (ReadingLead(text.data() + entry.begin, entry.tab - entry.begin, lead) &&
          std::binary_search(fresh.begin(), fresh.end(), lead))
        more.append(text.substr(entry.begin, entry.end - entry.begin));
    if (more.size() > prefix) {
      if (!Load(m_live, more)) return nullptr;
      m_liveBytes += more.size() - prefix;
    }
    std::vector<std::uint64_t> loaded;
    std::merge(m_loaded.begin(), m_loaded.end(), fresh.begin(), fresh.end(), std::back_inserter(loaded));
    m_loaded.swap(loaded);
  }
  m_lastDictBytes = m_liveBytes;
  return m_live;
}

std::string TMigemo::Answer(const std::string& query) {
  // An empty query makes the library read past its text: never send one.
  if (query.empty() || (!m_probe && !m_whole)) return {};
  bool own = false;
  void* handle = m_probe ? Prepare(query, own) : nullptr;
  if (!handle) {
    handle = Whole();
    std::error_code ec;
    const auto size = std::filesystem::file_size(m_dictPath, ec);
    m_lastDictBytes = ec ? 0 : static_cast<std::size_t>(size);
  }
  if (!handle) return {};
  unsigned char* answer = m_loader.migemo_query(handle, reinterpret_cast<const unsigned char*>(query.c_str()));
  std::string result;
  if (answer) {
    result = reinterpret_cast<const char*>(answer);
    m_loader.migemo_release(handle, answer);
  }
  if (own) m_loader.migemo_close(handle);
  return result;
}

__uxstrW TMigemo::Query(std::u16string_view word) {
  if (word.size() > kMaxRomajiWord) return {};
  // The dictionary is UTF-8, so queries and answers are too.
  const std::string answer = Answer(WideToUtf8(word));
  return answer.empty() ? __uxstrW() : Utf8ToWide(answer);
}

__uxstrW ExpandRomaji(std::u16string_view word) {
  if (word.size() > kMaxRomajiWord) {
    EngineLog("romaji word too long: %zu > %zu units, searched as typed", word.size(), kMaxRomajiWord);
    return {};
  }
  std::lock_guard lock(g_romajiLock);
  if (!g_migemo) {
    auto migemo = std::make_unique<TMigemo>();
    if (!migemo->Open(g_library, ResolveDict())) {
      EngineLog("migemo open error");
      return {};
    }
    g_migemo = std::move(migemo);
  }
  __uxstrW result = g_migemo->Query(word);
  if (result.empty()) EngineLog("migemo query error");
  return result;
}

std::unique_ptr<TBregonig> CreateRomajiRegExp(std::u16string_view word, SearchFlags flags) {
  const __uxstrW expansion = ExpandRomaji(word);
  if (expansion.empty()) return nullptr;
  return CompileRomajiExpansion(FoldRegExp(expansion, flags));
}

std::unique_ptr<TBregonig> CompileRomajiExpansion(std::u16string_view expansion) {
  auto rx = CreateRegExp(expansion, true);
  if (!rx) {
    EngineLog("create_regexp@romaji error");
    return nullptr;
  }
  // The library copies what it does not convert into the expression
  // unescaped, so a word with "(" can give an expression that does not
  // compile; the word is then searched as typed.
  if (!rx->IsCompiled()) return nullptr;
  return rx;
}

void SetMigemoLocation(const std::string& library, const std::string& dictionary) {
  std::lock_guard lock(g_romajiLock);
  g_migemo.reset();
  g_library = library.empty() ? std::string(kMigemoLibrary) : library;
  g_dictionary = dictionary;
}

std::string MigemoDictPath() {
  std::lock_guard lock(g_romajiLock);
  return ResolveDict();
}
