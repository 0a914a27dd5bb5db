// Headless front end of the search engine: runs one search through the same
// search process and pump as the result view, and prints the rows.
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "app/Prgprofile.h"
#include "commonLib/debuglog.h"
#include "commonLib/prgcommon.h"
#include "engine/Bregonigctrl.h"
#include "engine/Enginelog.h"
#include "engine/Findfiletask.h"
#include "engine/Srchcommon.h"
#include "engine/Srchproc.h"

namespace {

void Usage(std::FILE* out) {
  std::fputs(
      "usage: sifter-cli [options] PATTERN [DIR[;DIR...]]\n"
      "Searches the files under DIR (the current folder when none is given, and DIR\n"
      "itself when it is a file) in whatever character code each is stored, and\n"
      "prints PATH:LINE:COLUMN:TEXT per hit line.\n"
      "PATTERN is searched whole, up to 8192 characters.\n"
      "\n"
      "  -m MASKS        file masks, ';'-separated (^ excludes), e.g. '*.c;*.h;^*.bak'\n"
      "  -x DIRMASKS     directory masks, same form, tested before a directory is entered\n"
      "  -a AND          show only hit lines that also contain AND (^AND: that do not)\n"
      "  -i              ignore case\n"
      "  --smart-case    ignore case unless the pattern has an upper-case letter\n"
      "  -w              whole words only\n"
      "  -H              matches must start a word\n"
      "  --fold-kana     hiragana and katakana match each other\n"
      "  --fold-width    full-width ASCII matches ASCII, half-width katakana full-width\n"
      "                  (ｶﾞ matches ガ)\n"
      "  --fold-variants characters two conversion tables map apart match each other\n"
      "                  (〜 ～, − －, ‖ ∥, ¢ ￠, £ ￡, ¬ ￢, — ―)\n"
      "  -J              all three folds\n"
      "  -e              PATTERN is a regular expression; lines it gives up on at its match\n"
      "                  limit are counted on stderr\n"
      "  -s              PATTERN is in the pattern language (a b: both, -a: not, a|b: either)\n"
      "  -r              PATTERN is romaji, searched in kana and kanji too (up to 256\n"
      "                  characters; a longer one is searched as typed)\n"
      "  -n              match file and directory names instead of contents\n"
      "  -l              list matching files only\n"
      "  --no-subdirs    do not walk subdirectories\n"
      "  --sort-name     walk each directory in name order\n"
      "  --code CODE     auto (default), ansi, utf8, utf16, eucjp, jis or utf16be\n"
      "  -j N            worker threads (default: processors + 2, at most 32)\n"
      "  -C N            preview lines before and after each hit (0-10)\n"
      "  --sort KEY      default, name, ext, new, old, small, large; add ',count' (or\n"
      "                  use 'count') to put files with more hits first\n"
      "  --cache         search local copies of the files, made or refreshed as needed\n"
      "                  (a file that cannot be copied is searched where it is, and named)\n"
      "  --color WHEN    colour paths, line and column numbers and matches: auto\n"
      "                  (default: on a terminal, unless NO_COLOR is set), always, never\n"
      "  --stats         print the status line and the throughput to stderr\n"
      "  --collect-words TAB\n"
      "                  record the words of the searched files in the completion database\n"
      "                  of tab TAB (the files ComplDB<4*TAB>.dic and ComplDB<4*TAB+1>.dic\n"
      "                  in the cache folder), as the program does after Ctrl+Shift+P\n"
      "  --fresh-words   clear that database first\n"
      "  --debug         print the engine's diagnostics to stderr\n"
      "  --debug-messenger\n"
      "                  print the diagnostics of running sifter programs until interrupted\n"
      "  --version, --help\n"
      "\n"
      "Ctrl-C (or SIGTERM) stops the search and prints what was found so far.\n"
      "\n"
      "Exit status: 0 when something was found, 1 when nothing was, 2 on errors,\n"
      "130 when stopped by Ctrl-C (143 by SIGTERM).\n",
      out);
}

int Fail(const char* fmt, const char* what) {
  std::fprintf(stderr, "sifter-cli: ");
  std::fprintf(stderr, fmt, what);
  std::fprintf(stderr, "\n");
  return 2;
}

// A command line that cannot be run: one line, and where to read more.
int UsageError(const char* fmt, const char* what) {
  std::fprintf(stderr, "sifter-cli: ");
  std::fprintf(stderr, fmt, what);
  std::fprintf(stderr, " (see --help)\n");
  return 2;
}

void LogToStderr(const char* text) { std::fprintf(stderr, "[engine] %s\n", text); }

// Output goes out in large writes: a write (and a wake of the reader) per
// line costs more than formatting it.
constexpr std::size_t kOutChunk = 65536;

void WriteOut(std::string& out) {
  if (out.empty()) return;
  std::fwrite(out.data(), 1, out.size(), stdout);
  out.clear();
}

// AppendPrintable for lines of any length: a long one goes out in pieces,
// so no copy of the whole line is held for printing.
void WritePrintable(std::string& out, std::u16string_view text) {
  constexpr std::size_t kPiece = 65536;
  while (text.size() > kPiece) {
    std::size_t cut = kPiece;
    if (text[cut - 1] >= 0xD800 && text[cut - 1] < 0xDC00) --cut;  // keep a surrogate pair together
    AppendPrintable(out, text.substr(0, cut));
    text.remove_prefix(cut);
    WriteOut(out);
  }
  AppendPrintable(out, text);
}

std::string Printable(const __uxstrW& text) {
  std::string out;
  AppendPrintable(out, text);
  return out;
}

// The main loop sleeps on this eventfd; the engine's Notify and the signal
// handler both wake it (write is async-signal-safe, a condition variable
// is not).
int g_wakeFd = -1;
volatile std::sig_atomic_t g_stopSignal = 0;
// The main loop says here that it is about to sleep, and the engine that it
// notified: the eventfd is written only for a loop that sleeps, not for
// every delivery. Both sides change the one word, so one of them always
// sees the other.
constexpr unsigned kLoopSleeps = 1, kNotified = 2;
std::atomic<unsigned> g_wakeState{0};
// The running search, for the signal handler: preview loading on the main
// thread may take long over long lines, and ends at once when told.
std::atomic<TSearchProcI*> g_search{nullptr};

void WakeMainLoop() {
  const std::uint64_t one = 1;
  if (g_wakeFd >= 0) (void)!::write(g_wakeFd, &one, sizeof one);
}

// The engine's side, after it has published what it notifies about.
void NotifyMainLoop() {
  if (g_wakeState.fetch_or(kNotified) & kLoopSleeps) WakeMainLoop();
}

// Sleeps until the engine has work for the pump or a signal came. What is
// shown goes out before a real wait; while hits keep coming it waits in
// stdout's buffer for a full write.
void WaitForWake(const TSearchProcI& proc) {
  // A notice since the last look means work, and its records are visible.
  const bool notified = g_wakeState.exchange(kLoopSleeps) & kNotified;
  if (!notified && !proc.HasWork() && !g_stopSignal) {
    std::fflush(stdout);
    pollfd p{g_wakeFd, POLLIN, 0};
    if (::poll(&p, 1, -1) > 0) {
      std::uint64_t n = 0;
      (void)!::read(g_wakeFd, &n, sizeof n);
    }
  }
  g_wakeState.store(0);
}

void OnStopSignal(int signo) {
  const int saved = errno;
  g_stopSignal = signo;
  if (TSearchProcI* search = g_search.load()) search->InterruptPreviews();
  WakeMainLoop();
  errno = saved;
}

// SIGINT and SIGTERM during a search only raise a flag: the main thread
// stops the search and prints what it has. A second one kills at once.
void CatchStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sa.sa_flags = SA_RESTART | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

struct Options {
  __uxstrW pattern, directories, fileMasks, dirMasks, andText;
  SearchFlags flags = sfSubDirs | sfExplicit | sfAutoCode;
  bool smartCase = false;
  int workers = 0;
  int preview = 0;
  std::uint16_t sortType = 0;
  bool sorting = false;
  bool stats = false;
  bool color = false;
  bool currentFolder = false;  // no folder given: "." searched, printed without "./"
  int wordsTab = -1;      // --collect-words: the tab whose completion database learns
  bool freshWords = false;
};

// The colours ripgrep users know: path, line and column numbers, matches.
constexpr const char* kColorPath = "\x1b[35m";
constexpr const char* kColorNumber = "\x1b[32m";
constexpr const char* kColorMatch = "\x1b[1;31m";
constexpr const char* kColorEnd = "\x1b[0m";

// Whether to colour: "auto" colours a terminal unless NO_COLOR is set to
// something or the terminal is dumb; "always" and "never" are what they say.
bool ParseColor(const char* when, bool& color) {
  if (std::strcmp(when, "always") == 0) color = true;
  else if (std::strcmp(when, "never") == 0) color = false;
  else if (std::strcmp(when, "auto") == 0) {
    const char* noColor = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    color = ::isatty(STDOUT_FILENO) && !(noColor && *noColor) && !(term && std::strcmp(term, "dumb") == 0);
  } else {
    return false;
  }
  return true;
}

// The result view of the command line: rows are printed as the pump adds
// them, or collected and printed in the asked order at the end.
class TCliView final : public TSearchViewI {
 public:
  explicit TCliView(const Options& o) : m_opt(o) {}
  void Attach(TSearchProcI* proc) { m_proc = proc; }

  void Refresh(bool) override {}
  void BeginPass() override {}
  // The rows of a pass go to stdout's buffer; the main loop flushes it
  // before it sleeps, so nothing waits there while no hits come.
  void EndPass() override { WriteOut(m_out); }
  void SaveSelection() override {}
  void RestoreSelection() override {}
  void AddFile(int fileIndex) override {
    ++m_files;
    if (m_opt.sorting) {
      const int place = m_proc->FindRowPlace(m_opt.sortType, m_fileRows, fileIndex);
      m_fileRows.insert(place < 0 ? m_fileRows.end() : m_fileRows.begin() + place, fileIndex);
      return;
    }
    const TFileItem* item = m_proc->Item(fileIndex);
    if (NamesOnly(*item)) PrintName(*item);
  }
  void AddHit(int fileIndex, int hitIndex) override {
    ++m_hits;
    if (m_opt.sorting) {
      m_shown.resize(std::max<std::size_t>(m_shown.size(), static_cast<std::size_t>(fileIndex) + 1));
      m_shown[static_cast<std::size_t>(fileIndex)].push_back(hitIndex);
      return;
    }
    PrintHit(*m_proc->Item(fileIndex), hitIndex);
  }
  void SetElapsed(int) override {}
  void SetState(int) override {}
  void Notify() override { NotifyMainLoop(); }
  void Finished(bool) override {}
  void Clear() override {}
  bool GetRow(int, __uxstrW&, int&, int&, __uxstrW&) override { return false; }
  void Resort() override {}
  std::uint16_t GetSortType() override { return m_opt.sortType; }
  void SetMessage(const __uxstrW& text) override { std::fprintf(stderr, "sifter-cli: %s\n", Printable(text).c_str()); }

  void PrintSorted() {
    if (!m_opt.sorting) return;
    // A file was placed when its first hits were shown: by hit count, the
    // order holds only once every file has all of its hits.
    if (m_opt.sortType & kSortHitCount) m_proc->SortRows(m_opt.sortType, m_fileRows);
    struct TWrite {
      std::string& out;
      ~TWrite() { WriteOut(out); }
    } write{m_out};
    for (const int f : m_fileRows) {
      const TFileItem* item = m_proc->Item(f);
      if (NamesOnly(*item)) {
        PrintName(*item);
        continue;
      }
      if (static_cast<std::size_t>(f) < m_shown.size())
        for (const int h : m_shown[static_cast<std::size_t>(f)]) PrintHit(*item, h);
    }
  }

  int Files() const { return m_files; }
  int Hits() const { return m_hits; }

 private:
  bool NamesOnly(const TFileItem& item) const { return item.state == kFileStateNameOnly; }

  // The path as the user's shell spells it: the bytes of the name, coloured
  // when asked for.
  std::string Path(const __uxstrW& name) const {
    std::string native = PathToNative(name);
    if (m_opt.currentFolder && native.rfind("./", 0) == 0) native.erase(0, 2);
    return m_opt.color ? kColorPath + native + kColorEnd : native;
  }

  void PrintName(const TFileItem& item) {
    m_out.append(Path(item.name));
    m_out.push_back('\n');
    if (m_out.size() >= kOutChunk) WriteOut(m_out);
  }

  void AppendNumber(std::string& out, std::int64_t number) const {
    if (m_opt.color) out.append(kColorNumber);
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, number);
    (void)ec;  // 24 digits hold any 64-bit number
    out.append(digits, end);
    if (m_opt.color) out.append(kColorEnd);
  }

  // The hit line with the stretches the highlighter finds coloured (the
  // window highlights the same).
  void AppendHighlighted(std::string& out, std::u16string_view text) {
    TSearchCommon* h = m_opt.color ? m_proc->Highlighter() : nullptr;
    if (!h || !h->Match(text)) {
      AppendPrintable(out, text);
      return;
    }
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // [start, end)
    for (std::size_t i = 0; i < h->Positions().size(); ++i) {
      const auto s = static_cast<std::size_t>(std::max(h->Positions()[i], 0));
      const std::size_t e = std::min(text.size(), s + static_cast<std::size_t>(std::max(h->Lengths()[i], 0)));
      if (s < e) spans.emplace_back(s, e);
    }
    std::sort(spans.begin(), spans.end());
    const std::u16string_view all(text);
    std::size_t at = 0;
    for (auto [s, e] : spans) {
      s = std::max(s, at);
      if (s >= e) continue;  // inside a stretch already coloured
      AppendPrintable(out, all.substr(at, s - at));
      out.append(kColorMatch);
      AppendPrintable(out, all.substr(s, e - s));
      out.append(kColorEnd);
      at = e;
    }
    AppendPrintable(out, all.substr(at));
  }

  void PrintHit(const TFileItem& item, int hitIndex) {
    const TFileLocItem& hit = *item.hits[static_cast<std::size_t>(hitIndex)];
    // Hits come file by file: each path is converted once, and the record
    // (its place and number in the list), not the path, is compared per hit.
    if (&item != m_pathItem || item.sequence != m_pathSequence) {
      m_path = Path(item.name);
      m_pathItem = &item;
      m_pathSequence = item.sequence;
    }
    std::string& out = m_out;
    // 1-based; 64-bit, as a hit on the last line number a record holds
    // (INT32_MAX) still has lines after it. Column 0: a context line.
    auto line = [&](std::int64_t number, char sep, int column, std::u16string_view text) {
      out.append(m_path);
      out.push_back(sep);
      AppendNumber(out, number);
      out.push_back(sep);
      if (column > 0) {
        AppendNumber(out, column);
        out.push_back(':');
        if (m_opt.color) AppendHighlighted(out, text);
        else WritePrintable(out, text);
      } else {
        WritePrintable(out, text);
      }
      out.push_back('\n');
    };
    const TStringList& beforeLines = hit.BeforeLines();
    const TStringList& afterLines = hit.AfterLines();
    const int before = static_cast<int>(beforeLines.Count());
    const std::int64_t number = std::int64_t{hit.line} + 1;
    for (int i = 0; i < before; ++i) line(number - before + i, '-', 0, *beforeLines[i]);
    line(number, ':', hit.column + 1, hit.TextView(m_scratch));
    for (std::size_t i = 0; i < afterLines.Count(); ++i)
      line(number + 1 + static_cast<std::int64_t>(i), '-', 0, *afterLines[i]);
    if (before > 0 || !afterLines.IsEmpty()) out.append("--\n");
    if (out.size() >= kOutChunk) WriteOut(out);
  }

  const Options& m_opt;
  TSearchProcI* m_proc = nullptr;
  const TFileItem* m_pathItem = nullptr;  // the file whose native path m_path holds
  std::int32_t m_pathSequence = -1;
  std::string m_path;
  std::string m_out;  // rows not yet handed to stdout
  __uxstrW m_scratch;  // a hit's text when it is not kept as UTF-16
  std::vector<int> m_fileRows;
  std::vector<std::vector<int>> m_shown;
  int m_files = 0;
  int m_hits = 0;
};

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

// Binds the debug messenger and prints every text that arrives, one a line.
int RunDebugMessenger() {
  TDebugMessengerListener listener;
  if (!listener.Open()) {
    std::fprintf(stderr, "sifter-cli: cannot listen on %s (another debug messenger may be running)\n",
                 DebugMessengerPath().c_str());
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;  // no SA_RESTART: the wait returns on the signal
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  std::fprintf(stderr, "listening on %s\n", DebugMessengerPath().c_str());
  std::string text;
  while (!g_interrupted) {
    if (!listener.Receive(text, -1)) continue;
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  return 0;
}

bool ParseInt(const char* s, int lo, int hi, int& out) {
  char* end = nullptr;
  const long v = std::strtol(s, &end, 10);
  if (!*s || *end || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

bool ParseSort(const std::string& text, std::uint16_t& type) {
  type = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::string key = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    static const std::pair<const char*, std::uint16_t> keys[] = {
        {"default", skDefault}, {"name", skName},   {"ext", skExtension}, {"new", skNew},
        {"old", skOld},         {"small", skSmall}, {"large", skLarge}};
    if (key == "count") {
      type |= kSortHitCount;
    } else {
      bool found = false;
      for (const auto& [name, value] : keys)
        if (key == name) {
          type = static_cast<std::uint16_t>((type & kSortHitCount) | value);
          found = true;
        }
      if (!found) return false;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // One malloc arena for every thread: records are made by the workers and
  // freed by the printer, and an arena per thread holds each one's
  // high-water mark for the whole run. Small blocks go through per-thread
  // caches, so the shared lock costs no measurable time.
  mallopt(M_ARENA_MAX, 1);
  Options o;
  std::vector<const char*> positional;
  bool debug = false;
  const char* colorWhen = "auto";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) return nullptr;
      (void)name;
      return argv[++i];
    };
    if (a == "--version") {
      std::printf("sifter-cli %s\n", SIFTER_VERSION);
      return 0;
    }
    if (a == "--debug-messenger") return RunDebugMessenger();
    if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    }
    if (a == "--") {
      for (++i; i < argc; ++i) positional.push_back(argv[i]);
      break;
    }
    if (a.size() > 1 && a[0] == '-') {
      const char* v = nullptr;
      if (a == "-m" || a == "-x" || a == "-a" || a == "-j" || a == "-C" || a == "--code" || a == "--sort" ||
          a == "--color" || a == "--collect-words") {
        v = value(a.c_str());
        if (!v) return UsageError("option %s needs a value", a.c_str());
      }
      // Arguments are bytes: those that are not UTF-8 are carried as the
      // walker carries such names, so they match those names and print back
      // as the same bytes.
      if (a == "-m") o.fileMasks = PathFromNative(v);
      else if (a == "-x") o.dirMasks = PathFromNative(v);
      else if (a == "-a") o.andText = PathFromNative(v);
      else if (a == "--color") colorWhen = v;
      else if (a == "-i") o.flags |= sfIgnoreCase;
      else if (a == "--smart-case") o.smartCase = true;
      else if (a == "-w") o.flags = (o.flags | sfWord) & ~sfHead;
      else if (a == "-H") o.flags = (o.flags | sfHead) & ~sfWord;
      else if (a == "--fold-kana") o.flags |= sfFoldKana;
      else if (a == "--fold-width") o.flags |= sfFoldWidth;
      else if (a == "--fold-variants") o.flags |= sfFoldVariants;
      else if (a == "-J") o.flags |= sfFoldMask;
      else if (a == "-e") o.flags |= sfRegExp;
      else if (a == "-s") o.flags |= sfSpecial;
      else if (a == "-r") o.flags |= sfRomaji;
      else if (a == "-n") o.flags |= sfNameSearch;
      else if (a == "-l") o.flags |= sfFilesOnly;
      else if (a == "--no-subdirs") o.flags &= ~sfSubDirs;
      else if (a == "--sort-name") o.flags |= sfSortByName;
      else if (a == "--cache") o.flags |= sfUseCache;
      else if (a == "--stats") o.stats = true;
      else if (a == "--debug") debug = true;
      else if (a == "--fresh-words") o.freshWords = true;
      else if (a == "--collect-words") {
        if (!ParseInt(v, 0, 9999, o.wordsTab))
          return UsageError("--collect-words wants a tab number from 0 to 9999, not '%s'", v);
        o.flags |= sfCollectWords;
      } else if (a == "-j") {
        if (!ParseInt(v, 1, 32, o.workers)) return UsageError("-j wants a number from 1 to 32, not '%s'", v);
      } else if (a == "-C") {
        if (!ParseInt(v, 0, 10, o.preview)) return UsageError("-C wants a number from 0 to 10, not '%s'", v);
      } else if (a == "--code") {
        static const std::pair<const char*, SearchFlags> codes[] = {
            {"auto", sfCodeAuto},       {"ansi", sfCodeAnsi}, {"utf8", sfCodeUTF8},     {"utf16", sfCodeUTF16LE},
            {"eucjp", sfCodeEUCJP},     {"jis", sfCodeJIS},   {"utf16be", sfCodeUTF16BE}};
        bool found = false;
        for (const auto& [name, sel] : codes)
          if (std::strcmp(v, name) == 0) {
            o.flags = (o.flags & ~sfCodeMask) | sel;
            if (sel == sfCodeAuto) o.flags |= sfAutoCode;
            else o.flags &= ~sfAutoCode;
            found = true;
          }
        if (!found) return UsageError("unknown --code '%s': auto, ansi, utf8, utf16, eucjp, jis or utf16be", v);
      } else if (a == "--sort") {
        if (!ParseSort(v, o.sortType))
          return UsageError("unknown --sort '%s': default, name, ext, new, old, small, large, count", v);
        o.sorting = true;
      } else {
        return UsageError("unknown option %s", a.c_str());
      }
      continue;
    }
    positional.push_back(argv[i]);
  }
  if (positional.empty()) return UsageError("%s", "no pattern given");
  if (positional.size() > 2)
    return UsageError("unexpected argument '%s': several folders are one argument, joined by ';'", positional[2]);
  if (!ParseColor(colorWhen, o.color)) return UsageError("unknown --color '%s': auto, always or never", colorWhen);
  o.pattern = PathFromNative(positional[0]);
  o.currentFolder = positional.size() == 1;
  const char* folders = o.currentFolder ? "." : positional[1];
  o.directories = PathFromNative(folders);
  if (o.smartCase) {
    bool upper = false;
    for (const char16_t c : o.pattern) upper |= CharLowerW(c) != c;
    if (!upper) o.flags |= sfIgnoreCase;
  }
  if (o.flags & sfNameSearch) o.flags = (o.flags | sfIgnoreCase) & ~sfFilesOnly;
  if (debug) SetEngineLogSink(&LogToStderr);

  __uxstrW checked = o.pattern;
  switch (CheckSearchRequest(checked, o.directories, o.flags)) {
    case TRequestCheck::NoPattern: return Fail("%s", "the pattern is empty");
    case TRequestCheck::BadDirectory: return Fail("no such file or directory: %s", folders);
    case TRequestCheck::PatternTooLong:
      return Fail("the pattern is longer than %s characters", std::to_string(kMaxPatternLength).c_str());
    case TRequestCheck::Ok: break;
  }
  // A regular expression that cannot compile would find nothing: that is
  // an error, not "nothing found".
  if (const __uxstrW error = RegExpPatternError(checked, o.flags); !error.empty())
    return Fail("%s", Printable(error).c_str());
  // The output, when it is a file, is never searched: a search of the
  // folder it lies in would read its own hits back while writing them.
  struct stat out {};
  if (::fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode)) SetExcludedFile(out.st_dev, out.st_ino);

  // Rows go out in full writes of this size unless the search waits.
  static char outBuffer[kOutChunk];
  std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
  g_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (g_wakeFd < 0) return Fail("cannot create an eventfd: %s", std::strerror(errno));
  CatchStopSignals();
  TCliView view(o);
  TSearchProcI proc(&view);
  view.Attach(&proc);
  g_search = &proc;
  struct TDetach {
    ~TDetach() { g_search = nullptr; }
  } detach;
  proc.SetWorkerCount(o.workers > 0 ? o.workers : PrgProfile.ThreadCount());
  proc.SetPreviewCount(o.preview);
  // Printed as they come unless sorted at the end: nothing printed is kept.
  proc.SetReleaseShown(!o.sorting);
  if (o.wordsTab >= 0) {
    proc.SetTabNumber(o.wordsTab);
    if (o.freshWords) proc.ClearCompletion();
  }
  if (!proc.Start(o.pattern, o.andText, o.directories, o.fileMasks, o.dirMasks, o.flags))
    return Fail("%s", "the search could not be started");
  // The flag is checked between pumps too: while hits keep coming a pump
  // loop may not come back to the wait for a long time.
  while (!proc.IsFinished() && !g_stopSignal) {
    WaitForWake(proc);
    while (!g_stopSignal && !proc.Update()) {
    }
  }
  const int stopSignal = g_stopSignal;
  if (stopSignal) {
    // Records already taken from the workers are shown; the rest is dropped.
    proc.Stop();
    while (!proc.Update()) {
    }
  }
  view.PrintSorted();
  std::fflush(stdout);
  const std::uint64_t givenUp = proc.GivenUpLines();
  if (o.stats) {
    std::uint32_t files = 0;
    std::uint64_t bytes = 0;
    proc.Progress(files, bytes);
    const std::uint32_t ms = proc.ElapsedMs();
    std::string status = "[" + std::to_string(view.Hits()) + " : " + std::to_string(view.Files()) + "/" +
                         std::to_string(files) + "]";
    if (givenUp > 0) status += "[given up: " + std::to_string(givenUp) + "]";
    std::fprintf(stderr, "%s[%u.%03us] %u MB/s\n", status.c_str(), ms / 1000, ms % 1000, proc.Throughput());
  }
  // A line given up is neither a hit nor a miss: say so, whatever was found.
  if (givenUp > 0)
    std::fprintf(stderr, "sifter-cli: %llu line%s given up at the regular expression's match limit, the first in %s\n",
                 static_cast<unsigned long long>(givenUp), givenUp == 1 ? "" : "s", PathToNative(proc.GivenUpPath()).c_str());
  // The words of the searched files are recorded behind the search; the
  // output is complete already. A signal leaves the rest for the next run.
  if (o.wordsTab >= 0 && !stopSignal)
    while (!proc.FinishHarvest(100) && !g_stopSignal) {
    }
  if (stopSignal || g_stopSignal) return 128 + (stopSignal ? stopSignal : g_stopSignal);  // a stopped search is not "nothing found"
  return view.Files() > 0 ? 0 : 1;
}
