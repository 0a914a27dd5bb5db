#include "engine/Findstrtask.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

#include "app/Prgprofile.h"
#include "cache/Changefilenotify.h"
#include "commonLib/longpath.h"
#include "commonLib/prgcommon.h"
#include "engine/Bregonigctrl.h"
#include "engine/Bufsearch.h"
#include "engine/Chunkreader.h"
#include "engine/Enginelog.h"
#include "engine/Foldfind.h"
#include "engine/Foundquetask.h"
#include "engine/Harvester.h"
#include "engine/Hitsink.h"
#include "engine/Linematcher.h"
#include "engine/Literalscan.h"
#include "engine/Migemodll.h"
#include "engine/Srchpatparser.h"
#include "text/Nkfdll.h"

namespace {

constexpr std::size_t kChunk = TReadBuffer::kChunk;

// A candidate scan for the first match of any of several finders (of one
// kind: FindStr or _ansiFindStr). Each finder's next match is kept until the
// scan passes it, so every finder goes over a buffer once. Empty when a
// finder is missing (that text cannot be in this code: test every line).
template <class U, class F>
std::function<const U*(const U*, std::size_t, std::size_t)> FirstOf(const std::vector<const F*>& finders) {
  if (finders.empty() || std::find(finders.begin(), finders.end(), nullptr) != finders.end()) return {};
  if (finders.size() == 1) {
    const F* f = finders[0];
    return [f](const U* b, std::size_t n, std::size_t from) { return f->Find(b, n, from); };
  }
  constexpr std::size_t kUnknown = SIZE_MAX, kNone = SIZE_MAX - 1;
  auto next = std::make_shared<std::vector<std::size_t>>(finders.size(), kUnknown);
  return [finders, next](const U* b, std::size_t n, std::size_t from) -> const U* {
    std::size_t best = kNone;
    for (std::size_t i = 0; i < finders.size(); ++i) {
      std::size_t& at = (*next)[i];
      if (at == kUnknown || (at != kNone && at < from)) {
        const U* p = finders[i]->Find(b, n, from);
        at = p ? static_cast<std::size_t>(p - b) : kNone;
      }
      best = std::min(best, at);
    }
    return best == kNone ? nullptr : b + best;
  };
}

// Whether the converter may meet a MIME encoded word in p[0..n): "=?" and
// the first letter of a charset it knows (EUC-JP, SHIFT_JIS, ISO-..., UTF-8,
// US-ASCII, in either case). Such text decodes to what no byte scan sees.
bool MayHoldMimeWord(const char* p, std::size_t n) {
  static const _ansiFindStr start("=?", false, TByteFlavour::Utf8);
  for (const char* q = p; (q = start.Find(p, n, static_cast<std::size_t>(q - p))) != nullptr; ++q) {
    if (q + 2 >= p + n) return true;  // nothing after it to rule the word out: be safe
    switch (q[2]) {
      case 'E': case 'e': case 'S': case 's': case 'I': case 'i': case 'U': case 'u': return true;
      default: break;
    }
  }
  return false;
}

// Folders held open for jobs, over all searches: each holds a descriptor.
constexpr int kMaxHeldFolders = 128;
std::atomic<int> g_heldFolders{0};

}  // namespace

std::shared_ptr<const TJobFolder> TJobFolder::Hold(int dirFd, std::size_t dirLength) {
  if (g_heldFolders.fetch_add(1, std::memory_order_relaxed) >= kMaxHeldFolders) {
    g_heldFolders.fetch_sub(1, std::memory_order_relaxed);
    return nullptr;
  }
  const int fd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    g_heldFolders.fetch_sub(1, std::memory_order_relaxed);
    return nullptr;
  }
  return std::make_shared<const TJobFolder>(fd, dirLength);
}

TJobFolder::~TJobFolder() {
  ::close(m_fd);
  g_heldFolders.fetch_sub(1, std::memory_order_relaxed);
}

// The state one worker keeps from file to file: buffers that only grow, and
// the detector.
class TFindStrTask::TFileScan {
 public:
  TReadBuffer raw;                // bytes as read; grows to the longest line
  std::u16string wide;            // byte-swapped or converted units
  std::u16string line;            // one converted line
  std::vector<std::size_t> rawStarts;   // line starts of a converted chunk, in raw bytes
  std::vector<std::size_t> wideStarts;  // the same lines' starts in the converted units, and their end
  std::unique_ptr<TCharCode> detector;
  std::string native;  // the name opened in a held folder

  // After a file: what a long line made of the conversion buffers goes
  // back; what a piece of ordinary lines takes stays for the next file.
  void Trim(std::size_t piece) noexcept {
    raw.Trim();
    if (wide.capacity() > 2 * piece) std::u16string().swap(wide);
    if (line.capacity() > piece) std::u16string().swap(line);
    if (rawStarts.capacity() > piece / 16) {
      std::vector<std::size_t>().swap(rawStarts);
      std::vector<std::size_t>().swap(wideStarts);
    }
  }
};

TFindStrTask::TFindStrTask(std::uint32_t searchId, TFoundQueTask* queue, std::size_t capacity)
    : m_searchId(searchId),
      m_queue(queue),
      m_capacity(capacity ? capacity : 1),
      m_jobs(m_capacity),
      m_scan(std::make_unique<TFileScan>()) {
  SetFreeOnTerminate(false);
}

TFindStrTask::~TFindStrTask() {
  Terminate();
  Wait();
}

void TFindStrTask::SetPattern(const __uxstrW& pattern, SearchFlags flags, TFoundCallback callback, void* user,
                              TWordHarvester* harvester) {
  std::lock_guard<std::mutex> lock(m_taskLock);
  m_terms.reset();
  m_regexp.reset();
  m_searchString.clear();
  m_words.reset();
  m_harvester = harvester;
  m_callback.store(nullptr, std::memory_order_release);

  bool compiled = false;  // the search string and matcher are settled
  bool plainOnly = false;  // romaji fell back: the word as typed, as plain text
  std::u16string rxText;   // the regular expression as compiled
  if (flags & sfSpecial) {
    m_terms = ParsePattern(pattern);
    if (!m_terms) return;  // no term: every file of this search is skipped
    m_searchString = m_terms->text;
    compiled = true;
  }
  if (!compiled && (flags & sfRomaji)) {
    const __uxstrW expansion = ExpandRomaji(pattern);
    if (!expansion.empty()) {
      EngineLog("migpat:%s", WideToUtf8(expansion).c_str());
      // Null without an engine and for an expansion that does not compile:
      // the word is then searched as typed, as the highlighter shows it.
      rxText = FoldRegExp(expansion, flags);
      m_regexp = CompileRomajiExpansion(rxText);
      compiled = m_regexp != nullptr;
    }
    if (!compiled) {
      flags &= ~sfRomaji;
      plainOnly = true;
    }
  }
  if (!compiled && !plainOnly && (flags & sfRegExp)) {
    if (auto reduced = ReduceRegExp(pattern, flags)) {
      m_searchString = reduced->text;
      flags = reduced->flags;
      compiled = true;
    } else {
      flags &= ~sfUseCache;
      // Folding reaches the literal characters of the expression.
      m_searchString = FoldRegExp(pattern, flags);
      rxText = m_searchString;
      m_regexp = CreateRegExp(m_searchString, flags & sfIgnoreCase);
      if (!m_regexp) return;  // no engine: this worker reports nothing
      compiled = true;
    }
  }
  if (!compiled) m_searchString = pattern;
  m_fold.reset();
  m_foldTerms.clear();
  if ((flags & sfFoldMask) && !m_regexp && !m_searchString.empty()) {
    m_fold = std::make_unique<TFoldPattern>(m_searchString, flags);
    if (m_terms)
      for (const TSubPattern* t = m_terms->next.get(); t; t = t->next.get())
        m_foldTerms.emplace_back(t, std::make_unique<TFoldPattern>(t->text, flags));
  }
  if (!m_terms && !m_regexp) {
    if (flags & (sfHead | sfWord)) {
      m_words = WordOffsets(m_searchString);
      if (m_fold ? !m_fold->HasWords() : !m_words) flags &= ~(sfHead | sfWord);
    }
  }
  if (m_searchString.empty()) flags &= ~sfUseCache;
  m_flags = flags;
  m_user = m_queue ? static_cast<void*>(m_queue) : user;
  m_callback.store(m_queue ? &TFoundQueTask::PushProc : callback, std::memory_order_release);
  m_finders = std::make_unique<TFindStrSet>(m_searchString);
  m_literals.clear();
  m_literalsAnsiSound = true;
  if (m_regexp && !(flags & sfRomaji)) {
    for (const std::u16string& literal : RequiredLiterals(m_searchString, flags & sfIgnoreCase)) {
      m_literals.push_back(std::make_unique<TFindStrSet>(literal));
      m_literalsAnsiSound = m_literalsAnsiSound && std::all_of(literal.begin(), literal.end(), SoleAnsiChar);
    }
  }
  // An expression that is a choice of literals (a romaji expansion is,
  // matched caselessly) gets one scan for all of them.
  m_literalScan = m_regexp ? TLiteralScan::ForRegExp(rxText, (flags & (sfRomaji | sfIgnoreCase)) != 0) : nullptr;
  // Candidates over the whole buffer are only sound when the first term must
  // match: no regular expression, no OR in the chain.
  m_firstTermRequired = !m_regexp && !m_searchString.empty();
  for (const TSubPattern* t = m_terms.get(); t && m_firstTermRequired; t = t->next.get())
    if (t->op & opOr) m_firstTermRequired = false;
  // Picked at the first EUC-JP or JIS file: its tables cost memory that a
  // tree without such files never needs.
  m_jisCellKnown = false;
  m_files = 0;
  m_bytes = 0;
}

std::uint16_t TFindStrTask::JisCell() {
  if (!m_jisCellKnown) {
    m_jisCell = m_fold ? 0 : PickJisCell();
    m_jisCellKnown = true;
  }
  return m_jisCell;
}

std::uint16_t TFindStrTask::PickJisCell() const {
  // Only from text every hit line holds: the first term's when it must
  // match, or a regular expression's one required literal.
  const std::u16string* text = nullptr;
  if (m_firstTermRequired) text = &m_searchString;
  else if (m_regexp && m_literals.size() == 1) text = &m_literals[0]->Text();
  if (!text) return 0;
  // Of the pattern's cells the one in the highest row: the second level of
  // kanji, from row 0x50 on, holds the rarer ones.
  std::uint16_t best = 0;
  for (const char16_t c : *text) {
    const std::uint16_t cell = NkfSoleCell(c);
    if (cell > best) best = cell;
  }
  return best;
}

void TFindStrTask::Terminate() {
  {
    std::lock_guard<std::mutex> lock(m_jobLock);
    for (; m_jobCount > 0; --m_jobCount, m_jobHead = (m_jobHead + 1) % m_capacity)
      m_jobs[m_jobHead] = TFindJob();  // queued jobs are dropped
    m_queued.store(0, std::memory_order_relaxed);
    m_callback.store(nullptr, std::memory_order_release);
  }
  TThreadTask::Terminate();
  m_jobCv.notify_all();
}

void TFindStrTask::DetachCallback() { m_callback.store(nullptr, std::memory_order_release); }

std::size_t TFindStrTask::QueueLength() const noexcept { return m_queued.load(std::memory_order_relaxed); }

__uxstrW TFindStrTask::CurrentPath() {
  std::lock_guard<std::mutex> lock(m_jobLock);
  return m_current.path;
}

void TFindStrTask::Report(TFoundInfo&& info) {
  if (TFoundInfo* record = BeginRecord()) {
    *record = std::move(info);
    EndRecord();
  }
}

TFoundInfo* TFindStrTask::BeginRecord() {
  if (!Callback()) return nullptr;
  if (!BatchCallback()) {
    m_single = std::make_unique<TFoundInfo>();
    return m_single.get();
  }
  if (m_batch.records.empty()) m_batchSince = std::chrono::steady_clock::now();
  return &m_batch.records.emplace_back();
}

void TFindStrTask::EndRecord() {
  if (m_single) {
    if (const TFoundCallback cb = Callback()) cb(m_single, m_user);  // a refused record is deleted here
    m_single.reset();
    return;
  }
  if (m_batch.records.size() >= kBatchRecords) Flush();
}

TFoundBatchCallback TFindStrTask::BatchCallback() const noexcept {
  return m_queue ? &TFoundQueTask::PushBatchProc : m_consumerBatch;
}

void TFindStrTask::Flush() {
  if (m_batch.records.empty()) return;
  // Refused or silenced, the records are dropped with the batch.
  if (const TFoundBatchCallback cb = BatchCallback(); cb && Callback()) (void)cb(m_batch, m_user);
  m_batch.records.clear();
}

void TFindStrTask::ReportNotice(const TFindJob& job, std::int32_t messageId, std::uint32_t code) {
  TFoundInfo info;
  info.kind = fkError;
  info.name = job.path;
  info.line = messageId;
  info.code = code;
  info.searchId = m_searchId;
  info.fileNo = job.fileNo;
  info.flags = m_flags;
  Report(std::move(info));
}

void TFindStrTask::Execute() {
  // However the loop ends, the poster must stop waiting for room in a queue
  // that nobody takes from any more.
  struct TEndJobs {
    TFindStrTask& task;
    ~TEndJobs() {
      {
        std::lock_guard<std::mutex> lock(task.m_jobLock);
        task.m_ended = true;
      }
      task.m_jobCv.notify_all();
    }
  } endJobs{*this};
  for (;;) {
    bool wakePoster = false;
    {
      std::unique_lock<std::mutex> lock(m_jobLock);
      m_jobCv.wait(lock, [&] { return m_jobCount > 0 || Terminated(); });
      if (Terminated()) break;
      TFindJob& next = m_jobs[m_jobHead];
      if (next.path.empty()) break;
      // The job is taken where the watchdog can name it: no copy of its path.
      if (m_spare.size() < kSparePaths && !m_current.path.empty()) m_spare.push_back(std::move(m_current.path));
      m_current = std::move(next);
      m_jobHead = (m_jobHead + 1) % m_capacity;
      --m_jobCount;
      m_queued.store(m_jobCount, std::memory_order_relaxed);
      wakePoster = m_jobCount == m_capacity / 2;
    }
    if (wakePoster) m_jobCv.notify_all();
    const TFindJob& job = m_current;
    m_files.fetch_add(1, std::memory_order_relaxed);
    const std::uint64_t givenUp = m_regexp ? m_regexp->LimitHits() : 0;
    try {
      if (m_flags & sfNameSearch) NameSearch(job);
      else SearchFile(job);
    } catch (const std::exception& e) {
      // No memory for a line, say: the file is skipped with a word, and
      // its end marker below still lets the files behind it through. What
      // it took is given back, so that the next files find memory.
      EngineLog("[ERROR] search: %s: %s", PathToNative(job.path).c_str(), e.what());
      m_scan->raw.Release();
      std::u16string().swap(m_scan->wide);
      std::u16string().swap(m_scan->line);
    }
    // Lines the regular expression gave up on are no silent miss: the file
    // and their number go to the consumer.
    if (m_regexp && m_regexp->LimitHits() > givenUp && Callback())
      ReportNotice(job, kMsgRegExpLimit,
                   static_cast<std::uint32_t>(std::min<std::uint64_t>(m_regexp->LimitHits() - givenUp, UINT32_MAX)));
    if (m_queue && Callback()) {
      TFoundInfo done;
      done.kind = fkFileDone;
      done.searchId = m_searchId;
      done.fileNo = job.fileNo;
      Report(std::move(done));
    }
    // End markers of files without hits go on with the next records while
    // more jobs wait and the batch is young: one push per file costs the
    // found queue more than the search of a small file. The next hit, a
    // chunk of a large file, an empty queue or age sends them.
    if (m_queued.load(std::memory_order_relaxed) == 0 ||
        std::chrono::steady_clock::now() - m_batchSince >= kBatchAge)
      Flush();
  }
  Flush();  // the end markers still held
  m_scan->detector.reset();
}

void TFindStrTask::NameSearch(const TFindJob& job) {
  if (!Callback()) return;
  bool hit = false;
  if (m_regexp) {
    const std::u16string_view name = LastPathComponent(job.path);
    hit = m_regexp->MatchFrom(name, 0);
    if (hit && (m_flags & (sfHead | sfWord))) {
      std::int32_t len = 0, start = 0;
      m_regexp->GetLastMatch(len, start);
      const auto s = static_cast<std::size_t>(start);
      const std::size_t e = s + static_cast<std::size_t>(len);
      if (s > 0 && IsWordChar(name[s - 1])) hit = false;
      if ((m_flags & sfWord) && e < name.size() && IsWordChar(name[e])) hit = false;
    }
  } else if (m_fold) {
    hit = m_fold->MatchName(job.path, m_flags).has_value();
  } else {
    hit = MatchName(job.path, *m_finders, m_flags).has_value();
  }
  if (!hit) return;
  TFoundInfo info;
  info.name = job.path;
  info.line = -1;
  info.searchId = m_searchId;
  info.fileNo = job.fileNo;
  info.flags = m_flags;
  Report(std::move(info));
}

template <class InAscii, class InEither>
TFindStrTask::TSettled TFindStrTask::SettleByScans(const std::uint8_t* bytes, std::size_t n, TSettleInfo& info,
                                                   bool asciiKnown, InAscii inAscii, InEither inEither) {
  if (asciiKnown && IsPlain7Bit(bytes, n)) {
    // Detection answers ASCII, searched with the ANSI form: that pass was
    // the detection, and the form's scan tells whether a line can match.
    if (!inAscii()) return TSettled::NoHit;
    info.code = ccASCII;
    return TSettled::Code;
  }
  if (!DetectsOnlyUtf8OrBinary(bytes, n)) return TSettled::Open;
  // Either code's form may hit: the code decides which, so decide it now.
  if (!inEither()) return TSettled::NoHit;
  info.code = DetectUtf8OrBinary(bytes, n);
  return TSettled::Code;
}

TFindStrTask::TSettled TFindStrTask::SettleCode(const char* data, std::size_t n, TSettleInfo& info) const {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  if (m_fold) return m_firstTermRequired ? SettleFolded(bytes, n, info) : TSettled::Open;
  const bool fold = m_flags & sfIgnoreCase;
  if (m_firstTermRequired) {
    const _ansiFindStr* ascii = m_finders->PickBytes(ccASCII, fold);
    const _ansiFindStr* utf8 = m_finders->PickBytes(ccUTF8, fold);
    const _ansiFindStr* ansi = m_finders->PickBytes(ccBinary, fold);
    return SettleByScans(
        bytes, n, info, ascii != nullptr, [&] { return ascii->Find(data, n) != nullptr; },
        [&] {
          if (utf8 && utf8->Find(data, n)) return true;
          const bool sameBytes = utf8 && ansi && utf8->Length() == ansi->Length() &&
                                 std::memcmp(utf8->String(), ansi->String(), utf8->Length()) == 0;
          return !sameBytes && ansi && ansi->Find(data, n);
        });
  }
  if (!m_literalScan || !DetectsOnlyUtf8OrBinary(bytes, n)) return TSettled::Open;
  // An expression of literals: its UTF-8 scan stands for the text only
  // where the bytes are plain UTF-8. Plain text is UTF-8 unless it holds a
  // byte the detection calls binary, so the pass that tells both decides
  // the code, and only that code's scan runs.
  const TPlainUtf8 kind = ClassifyPlainUtf8(bytes, n);
  if (kind == TPlainUtf8::No) return TSettled::Open;
  info.plain = true;
  info.code = n > 4 && kind == TPlainUtf8::Yes ? ccUTF8 : DetectUtf8OrBinary(bytes, n);
  if (const TMultiFind* scan = m_literalScan->Bytes(info.code)) {
    const char* first = scan->Find(data, n);
    if (!first) return TSettled::NoHit;
    info.firstCandidate = static_cast<std::size_t>(first - data);
  }
  return TSettled::Code;
}

// SettleCode for a folded search: the search runs each code's scan of the
// spellings (UTF-8, or the ANSI bytes for 7-bit text and binary files), so
// the same scans tell whether a line can match before detection proper.
TFindStrTask::TSettled TFindStrTask::SettleFolded(const std::uint8_t* bytes, std::size_t n,
                                                  TSettleInfo& info) const {
  const TMultiFind* utf8 = m_fold->ByteScan(ccUTF8);
  const TMultiFind* ansi = m_fold->ByteScan(ccBinary);
  if (!utf8 || !ansi) return TSettled::Open;
  const char* data = reinterpret_cast<const char*>(bytes);
  return SettleByScans(
      bytes, n, info, true, [&] { return ansi->Find(data, n) != nullptr; },
      [&] { return utf8->Find(data, n) || ansi->Find(data, n); });
}

void TFindStrTask::SearchFile(const TFindJob& job) {
  if (!Callback()) return;
  TFileScan& scan = *m_scan;
  struct TTrimAtEnd {
    TFileScan& scan;
    std::size_t piece;
    ~TTrimAtEnd() { scan.Trim(piece); }
  } trim{scan, m_convertPiece};
  // Through the copy cache: the copy is read, hits name the file as given.
  // A file the cache cannot copy is reported and searched where it is.
  __uxstrW cacheCopy;
  bool copied = false;
  if ((m_flags & sfUseCache) && !GetCacheFolder().empty()) {
    std::uint32_t stamp = job.time;
    if (job.size == TFindJob::kSizeUnknown) {  // the walker did not look at the file
      struct stat st {};
      if (::stat(PathToNative(job.path).c_str(), &st) == 0) stamp = FileTimeStamp(st.st_mtim);
    }
    std::uint32_t error = 0;
    __uxstrW copy = GetCacheCopy(job.path, stamp, error);
    if (!copy.empty()) {
      cacheCopy = std::move(copy);
      copied = true;
    } else {
      ReportNotice(job, error == 3 ? kMsgPathNotFound : error == 112 ? kMsgDiskFull : kMsgFileError, error);
    }
  }
  const __uxstrW& source = copied ? cacheCopy : job.path;
  // FIFOs and devices are never read: O_NONBLOCK keeps the open itself from
  // waiting for a writer, and fstat rules them out. A file in a folder the
  // walker holds is opened by its name there.
  constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  const TJobFolder* folder =
      copied || !job.folder || job.folder->DirLength() >= source.size() ? nullptr : job.folder.get();
  int fd = -1;
  if (folder) {
    PathToNative(std::u16string_view(source).substr(folder->DirLength()), scan.native);
    fd = ::openat(folder->Fd(), scan.native.c_str(), kOpenFlags);
  } else {
    fd = OpenLongPath(PathToNative(source), kOpenFlags);
  }
  const int openError = fd < 0 ? errno : 0;
  FdCloser closer{fd};
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // Logged for files of any size: an unreadable file is never skipped
    // without a word.
    if (fd < 0) EngineLog("open error: %s : %d", PathToNative(source).c_str(), openError);
    if (job.size <= kLargeFile) m_bytes.fetch_add(job.size, std::memory_order_relaxed);
    return;
  }
  const std::uint64_t size = job.size == TFindJob::kSizeUnknown ? static_cast<std::uint64_t>(st.st_size) : job.size;
  const bool large = size > kLargeFile;

  // A file whose stamp changed since its last harvest goes to the
  // harvester, which reads it apart from the search.
  if (m_harvester) m_harvester->Offer(job.path, source, job.time ? job.time : FileTimeStamp(st.st_mtim), m_flags);
  // A wider read-ahead pays only for files read in several chunks; for the
  // many small ones the call costs more than it could bring.
  if (static_cast<std::uint64_t>(st.st_size) > kChunk) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  if (!scan.detector) {
    scan.detector = std::make_unique<TCharCode>(DetectionSampleSize(PrgProfile.NumCharsDetection()));
  }
  const TCharCodeId forced = CodeFromFlags(m_flags);
  scan.detector->SetCode(forced);
  const std::size_t sample = static_cast<std::size_t>(scan.detector->SampleSize());

  TChunkReader reader(fd, scan.raw, m_readSize, m_maxLine, [this] { return Terminated() || !Callback(); });
  reader.SetKnownSize(static_cast<std::uint64_t>(st.st_size));
  // One read as any other (the room of a byte-order mark at least): a
  // detection sample longer than it is read on from the file in pieces, so
  // the buffer never holds more than a read.
  const std::size_t have = reader.First(std::max(m_readSize, std::size_t{4}));
  if (reader.Abandoned()) return;

  const bool candidates = m_firstTermRequired;
  const bool fold = m_flags & sfIgnoreCase;

  // A whole file of 7-bit text, or one that detection can only call UTF-8 or
  // binary, is settled before the detection reads every byte of it: without
  // a hit in any form it may be read in it is left, otherwise its code is
  // decided in one pass.
  TSettled settled = TSettled::Open;
  TSettleInfo settledInfo;
  if ((m_flags & sfAutoCode) && forced == 0 && reader.Eof() && have <= sample) {
    settled = SettleCode(scan.raw.data(), have, settledInfo);
    if (settled == TSettled::NoHit) {
      m_bytes.fetch_add(size, std::memory_order_relaxed);
      return;
    }
  }

  TCodeResolution res;
  if (settled == TSettled::Code) {
    res.code = settledInfo.code;  // as the detection answers it: no mark, read as bytes
  } else {
    TMemStream stream(reinterpret_cast<const std::uint8_t*>(scan.raw.data()), have, reader.Eof() ? -1 : fd);
    res = ResolveCharCode(stream, forced, (m_flags & sfAutoCode) ? scan.detector.get() : nullptr);
  }
  if (!res.ok) {
    if (!large) m_bytes.fetch_add(size, std::memory_order_relaxed);
    return;
  }
  const TCharCodeId fileCode = res.wide ? (res.code == ccUTF16BE ? ccUTF16BE : ccUTF16LE) : res.code;
  // Logged whenever the file is read in another code than the one asked
  // for (in automatic mode, 0: every file whose code was decided).
  if ((m_flags & sfDebug) && fileCode != forced)
    EngineLog("%s changed: %d -> %d", PathToNative(source).c_str(), forced, fileCode);

  // The data of the file begins after the mark.
  reader.Begin(res.skip, res.wide ? 2 : 1, res.code == ccUTF16BE);
  const bool converted = !res.wide && (res.code == ccJIS || res.code == ccEUCJP);
  const TNkfInput nkfIn = res.code == ccJIS ? TNkfInput::JIS : TNkfInput::EUCJP;

  THitSink sink(*this, job, fileCode);
  bool stop = false;
  TBufContext ctx;
  ctx.baseOffset = reader.Base();
  const TWordOffsets* words = m_words ? &*m_words : nullptr;

  // What matches: a line as stored, bytes or UTF-16.
  TMatchParts parts;
  parts.finders = m_finders.get();
  parts.terms = m_terms.get();
  parts.fold = m_fold.get();
  parts.foldTerms = &m_foldTerms;
  parts.regexp = m_regexp.get();
  parts.flags = m_flags;
  parts.words = words;
  TLineMatcher matcher(parts, res.code, [this] { return Terminated() || !Callback(); });
  auto testWide = [&](const char16_t* line, std::size_t n) { return matcher.TestWide(line, n); };
  auto testBytes = [&](const char* line, std::size_t n) { return matcher.TestBytes(line, n); };
  // The finders that propose candidate lines: the first term's, or a regular
  // expression's required literals (caseless, so found exactly).
  std::vector<const TFindStrSet*> finders;
  if (candidates) finders.push_back(m_finders.get());
  else
    for (const auto& l : m_literals) finders.push_back(l.get());
  const bool foldFind = fold && candidates;
  auto wideFind = [&]() -> std::function<const char16_t*(const char16_t*, std::size_t, std::size_t)> {
    if (m_fold) return candidates ? CandidateFinder<char16_t>(m_fold->WideScan()) : nullptr;
    if (m_literalScan) return CandidateFinder<char16_t>(m_literalScan->Wide());
    std::vector<const FindStr*> f;
    for (const TFindStrSet* set : finders) f.push_back(set->PickWide(foldFind));
    return FirstOf<char16_t>(f);
  };

  const bool foldCells = m_fold && candidates && !m_fold->JisCells().empty();
  for (;;) {
    TChunk next;
    if (!reader.Next(next)) break;
    const bool last = next.last;
    ctx.atEof = last;
    const char* chunk = next.data;
    const std::size_t cut = next.bytes;

    if (res.wide) {
      const std::size_t units = cut / 2;
      const char16_t* data = ChunkUnits(next.data, units, res.code == ccUTF16BE);
      TBufSearchFns<char16_t> fns;
      fns.find = wideFind();
      fns.test = testWide;
      stop = !SearchBuffer<char16_t>(data, units, ctx, fns, [&](const TBufHit& h) {
        return sink.Hit(h, [&](TFoundTextPool& pool) {
          return pool.Add(std::u16string_view(data + h.lineStart, h.lineEnd - h.lineStart));
        });
      });
      if (!stop && !last) CarryContext(ctx, data, units, 2);
    } else if (converted && (foldCells || JisCell()) && !MayHoldMimeWord(chunk, cut)) {
      // JIS and EUC-JP with a cell every hit line holds: only lines with the
      // cell's bytes are converted (afresh, as the line reader converts
      // them) and tested. "=?" may start a MIME word, whose decoded text no
      // byte scan can see; such chunks are converted whole below. A folded
      // search has one cell per spelling of its character.
      const std::uint16_t cell = JisCell();
      TBufSearchFns<char> fns;
      if (cell) {
        fns.find = [cell](const char* b, std::size_t n, std::size_t from) { return FindJisCell(b, n, from, cell); };
      } else {
        const std::vector<std::uint16_t>& cells = m_fold->JisCells();
        auto next = std::make_shared<std::vector<std::size_t>>(cells.size(), SIZE_MAX);
        fns.find = [&cells, next](const char* b, std::size_t n, std::size_t from) -> const char* {
          constexpr std::size_t kNone = SIZE_MAX - 1;
          std::size_t best = kNone;
          for (std::size_t i = 0; i < cells.size(); ++i) {
            std::size_t& at = (*next)[i];
            if (at == SIZE_MAX || (at != kNone && at < from)) {
              const char* p = FindJisCell(b, n, from, cells[i]);
              at = p ? static_cast<std::size_t>(p - b) : kNone;
            }
            best = std::min(best, at);
          }
          return best == kNone ? nullptr : b + best;
        };
      }
      // A line converted into a buffer that only grows: one filled anew
      // for every candidate line costs more than the conversion.
      auto convertLine = [&](const char* line, std::size_t n) {
        if (scan.line.size() < n + 1) scan.line.resize(n + 1);
        TNkfResult r = NkfConvert(nkfIn, line, n, scan.line.data(), scan.line.size(), false);
        if (r.units > scan.line.size()) {
          scan.line.resize(r.units);
          r = NkfConvert(nkfIn, line, n, scan.line.data(), scan.line.size(), false);
        }
        return std::u16string_view(scan.line.data(), std::min(r.units, scan.line.size()));
      };
      fns.test = [&](const char* line, std::size_t n) {
        const std::u16string_view w = convertLine(line, n);
        return testWide(w.data(), w.size());
      };
      stop = !SearchBuffer<char>(chunk, cut, ctx, fns, [&](const TBufHit& h) {
        return sink.Hit(h, [&](TFoundTextPool& pool) {
          return pool.Add(convertLine(chunk + h.lineStart, h.lineEnd - h.lineStart));
        });
      });
      if (!stop && !last) CarryContext(ctx, chunk, cut, 1);
    } else if (converted) {
      // JIS and EUC-JP converted, a piece of whole lines at a time (the
      // units of a whole read would keep twice its bytes resident in every
      // worker), each line afresh as the line reader converts it, its line
      // end copied unit for byte. The lines stay the raw ones: a converted
      // line may hold a CR, LF or NUL of its own (from a MIME word or an odd
      // escape), which must not split it.
      for (std::size_t from = 0; from < cut && !stop;) {
        const std::size_t to = PieceEnd(chunk, from, cut, m_convertPiece);
        const char* piece = chunk + from;
        const std::size_t bytes = to - from;
        from = to;
        ctx.atEof = last && to == cut;
        const std::size_t units = ConvertChunk(nkfIn, piece, bytes, scan.wide, &scan.wideStarts);
        scan.wideStarts.push_back(units);
        scan.rawStarts.clear();
        for (std::size_t p = 0; p < bytes;) {
          scan.rawStarts.push_back(p);
          p = TLineEnds<char>::SkipTerm(piece, TLineEnds<char>::LineEnd(piece, p, bytes), bytes);
        }
        scan.rawStarts.push_back(bytes);
        const std::vector<std::size_t>& rawStarts = scan.rawStarts;
        const std::vector<std::size_t>& wideStarts = scan.wideStarts;
        const char16_t* data = scan.wide.data();
        // The converted text of the raw line [s, s + n).
        auto wideLine = [&](std::size_t s, std::size_t n) {
          const auto k = static_cast<std::size_t>(std::upper_bound(rawStarts.begin(), rawStarts.end(), s) -
                                                  rawStarts.begin() - 1);
          const std::size_t term = rawStarts[k + 1] - s - n;
          return std::u16string_view(data + wideStarts[k], wideStarts[k + 1] - wideStarts[k] - term);
        };
        TBufSearchFns<char> fns;
        if (auto find = wideFind()) {
          // A match in the converted text proposes its raw line.
          fns.find = [&, find](const char*, std::size_t, std::size_t at) -> const char* {
            const auto k = static_cast<std::size_t>(std::upper_bound(rawStarts.begin(), rawStarts.end(), at) -
                                                    rawStarts.begin() - 1);
            const char16_t* hit = find(data, units, wideStarts[k]);
            if (!hit) return nullptr;
            const auto w = static_cast<std::size_t>(
                std::upper_bound(wideStarts.begin(), wideStarts.end(), static_cast<std::size_t>(hit - data)) -
                wideStarts.begin() - 1);
            return piece + rawStarts[w];
          };
        }
        fns.test = [&](const char* line, std::size_t n) {
          const std::u16string_view w = wideLine(static_cast<std::size_t>(line - piece), n);
          return testWide(w.data(), w.size());
        };
        stop = !SearchBuffer<char>(piece, bytes, ctx, fns, [&](const TBufHit& h) {
          return sink.Hit(h, [&](TFoundTextPool& pool) {
            return pool.Add(wideLine(h.lineStart, h.lineEnd - h.lineStart));
          });
        });
        if (!stop && !ctx.atEof) {
          CarryContext(ctx, piece, bytes, 1);
          ctx.baseOffset += bytes;
        }
      }
    } else {
      // A regular expression sees the decoded line: its literal's bytes stand
      // for it only where decoding cannot make it of other bytes.
      // The settled file is this one chunk: what settling found holds for it.
      const bool wholeSettled = settled == TSettled::Code && chunk == scan.raw.data() && cut == have;
      const bool wholePlain = wholeSettled && settledInfo.plain;
      const bool bytesSound =
          candidates ||
          (res.code == ccUTF8 ? wholePlain || IsPlainUtf8(reinterpret_cast<const std::uint8_t*>(chunk), cut)
                              : m_literalsAnsiSound);
      TBufSearchFns<char> fns;
      if (m_fold) {
        if (candidates) fns.find = CandidateFinder<char>(m_fold->ByteScan(res.code));
      } else if (m_literalScan) {
        const TMultiFind* bytes = m_literalScan->Bytes(res.code);
        if (bytes && wholeSettled && settledInfo.firstCandidate < cut) {
          // Settling scanned up to the first candidate already.
          fns.find = [bytes, chunk, first = settledInfo.firstCandidate](const char* text, std::size_t count,
                                                                        std::size_t from) -> const char* {
            if (text == chunk && from <= first) return text + first;
            return bytes->Find(text, count, from);
          };
        } else if (res.code != ccUTF8 || bytesSound) {
          fns.find = CandidateFinder<char>(bytes);
        }
      } else if (bytesSound) {
        std::vector<const _ansiFindStr*> byteFinders;
        for (const TFindStrSet* set : finders) byteFinders.push_back(set->PickBytes(res.code, foldFind));
        fns.find = FirstOf<char>(byteFinders);
      }
      fns.test = testBytes;
      stop = !SearchBuffer<char>(chunk, cut, ctx, fns, [&](const TBufHit& h) {
        return sink.Hit(h, [&](TFoundTextPool& pool) {
          const std::string_view line(chunk + h.lineStart, h.lineEnd - h.lineStart);
          // A fold or a regular expression decoded the line to test it.
          if (const std::u16string* wide = matcher.Decoded(line.data(), line.size())) return pool.Add(*wide);
          return res.code == ccUTF8 ? pool.AddUtf8(line) : pool.Add(AnsiToWide(line));
        });
      });
      if (!stop && !last) CarryContext(ctx, chunk, cut, 1);
    }
    // A chunk's hits go on together; a file of few hits does not wait for
    // its end to show them.
    Flush();
    if (last) break;
    if (stop || Terminated() || !Callback()) break;
    // Keep the unfinished line, read the next chunk behind it.
    reader.Advance(cut);
    ctx.baseOffset = reader.Base();
    if (reader.Abandoned()) break;
  }
  m_bytes.fetch_add(large ? reader.ReadTotal() : size, std::memory_order_relaxed);
}
