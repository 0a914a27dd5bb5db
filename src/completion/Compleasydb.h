// The completion database of a search tab, as its callers see it: the search
// engine records the words of searched files into it (harvesting) and the
// pattern box asks it for completions. Every operation may be called from
// several worker threads and the GUI thread at once; an implementation
// serialises them internally.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "commonLib/flexarray.h"

// The low 32 bits of a file's last-write time as a Windows file time; 0 means
// "unknown".
using TComplStamp = std::uint32_t;

// The words of one file, gathered by a worker while it reads the file and
// recorded at once, so that the database lock is taken once per file. Each
// distinct spelling is kept once, in the order first seen.
class TComplWordBatch {
 public:
  TComplWordBatch();
  // Text as UTF-16 (lines and their ends): a word does not start with a digit.
  void AddText(const char16_t* text, std::size_t n);
  // The same for bytes (UTF-8 or the ANSI code page): a word may start with a
  // digit; bytes of 0x80 and above never belong to a word.
  void AddText(const char* text, std::size_t n);
  std::size_t Count() const noexcept { return m_words.size(); }
  bool IsEmpty() const noexcept { return m_words.empty(); }
  // The i-th word as found, and a hash of it (the same for a word read as
  // bytes and as UTF-16).
  std::u16string_view Word(std::size_t i) const noexcept {
    return std::u16string_view(m_pool).substr(m_words[i].offset, m_words[i].length);
  }
  std::uint64_t Hash(std::size_t i) const noexcept { return m_words[i].hash; }
  // The dictionary entry of a word: lower(word) TAB word.
  static std::u16string Entry(std::u16string_view word);
  void Clear();

 private:
  struct TWord {
    std::uint32_t offset, length;
    std::uint64_t hash;
  };
  template <class U>
  void AddWord(const U* w, std::size_t n, std::uint64_t hash);
  void AddUnitsWord(const char16_t* w, std::size_t n);
  void Grow();
  std::u16string m_pool;             // the words back to back
  std::vector<TWord> m_words;
  // Open addressing over the words' hashes (0 free). Words are told apart
  // by their 64-bit hashes alone, as the database's known set does: a
  // collision only leaves a word out.
  std::vector<std::uint64_t> m_slots;
  std::vector<std::uint32_t> m_used;  // the slots taken, freed by Clear
  std::string m_narrow;               // a UTF-16 word of ASCII units as bytes, to hash
};

class TComplDB {
 public:
  virtual ~TComplDB() = default;
  // Appends at most max candidates that begin with text; true when it
  // appended one or more. A closed database answers false.
  virtual bool Query(std::u16string_view text, bool caseSensitive, TStringList& out, int max) = 0;
  // GUI thread, when a search starts with sfCollectWords: opens the tab's
  // stores if they are not open yet; a failure leaves the database closed,
  // silently.
  virtual void StartHarvest(int tab) = 0;
  // Worker threads: true when harvesting can record.
  virtual bool IsOpen() = 0;
  // Worker threads: the stamp recorded for path, 0 when none.
  virtual TComplStamp StoredStamp(std::u16string_view path) = 0;
  // Worker threads: records the stamp for path, replacing an earlier one.
  virtual void SetStamp(std::u16string_view path, TComplStamp stamp) = 0;
  // Worker threads, once per line of a harvested file: records the line's
  // words. path does not change what is recorded.
  virtual void HarvestLine(std::u16string_view line, std::u16string_view path) = 0;
  // The same for a line kept as bytes: UTF-8, or the ANSI code page.
  virtual void HarvestLine(std::string_view line, std::u16string_view path, bool isUtf8) = 0;
  // Worker threads: records the words of a whole file gathered in batch (the
  // same as HarvestLine for each of its lines) and empties it.
  virtual void HarvestBatch(TComplWordBatch& batch, std::u16string_view path) = 0;
  // GUI thread: closes the stores and deletes everything recorded for the
  // tab; the database is closed afterwards.
  virtual void Clear(int tab) = 0;
};

class TCPDataBase;

// The database of one search tab over two dictionary files of the engine in
// the per-user cache folder: ComplDB<4n>.dic holds the words (lowered, TAB,
// as found), ComplDB<4n+1>.dic the searched files with their stamps. A file
// that cannot be opened (damaged, of a newer format, held by another
// process) or a change the engine refuses (a full disk) turns completion
// off for the tab with one trace-log line until Clear rebuilds the files.
class TComplEasyDB final : public TComplDB {
 public:
  TComplEasyDB();
  ~TComplEasyDB() override;

  bool Query(std::u16string_view text, bool caseSensitive, TStringList& out, int max) override;
  void StartHarvest(int tab) override;
  bool IsOpen() override { return m_open.load(std::memory_order_acquire); }
  TComplStamp StoredStamp(std::u16string_view path) override;
  void SetStamp(std::u16string_view path, TComplStamp stamp) override;
  void HarvestLine(std::u16string_view line, std::u16string_view path) override;
  void HarvestLine(std::string_view line, std::u16string_view path, bool isUtf8) override;
  void HarvestBatch(TComplWordBatch& batch, std::u16string_view path) override;
  void Clear(int tab) override;

  // The two files of a tab.
  static std::string WordFile(int tab);
  static std::string FileFile(int tab);
  // Stamps as the file dictionary keeps them: one character 0x30 + d per
  // 4-bit digit, most significant first, no leading zeros; 0 is empty.
  static std::u16string EncodeStamp(TComplStamp stamp);
  static TComplStamp DecodeStamp(std::u16string_view text);
  // Engine check of both open files (tests and diagnostics); true when both
  // are consistent or the database is closed.
  bool CheckFiles(std::string* message = nullptr);
  // True after a failure turned completion off for the tab.
  bool IsOff();

 private:
  // Under m_lock. Flush records the pending words (slices of them, letting
  // the lock go between slices).
  void Flush(std::unique_lock<std::mutex>& lock);
  void CloseStores(bool quiet = false);
  void TurnOff(const char* what, std::string file, int code);  // file by value: the stores go first

  std::mutex m_lock;  // every engine call on the two dictionaries, and m_off
  std::unique_ptr<TCPDataBase> m_words, m_files;
  // Hashes of the words known to be in the word dictionary or pending for
  // it, so that a word seen again costs no engine call. A collision only
  // leaves a word out. Open addressing: 0 is a free slot.
  class TKnownSet {
   public:
    // False when the hash was there already.
    bool Insert(std::uint64_t h);
    void Clear();

   private:
    std::vector<std::uint64_t> m_slots;
    std::size_t m_count = 0;
  };
  TKnownSet m_known;
  bool m_knownAll = false;  // the word file was made in this session: m_known names all it holds
  // New entries of harvested files not yet in the word dictionary: many files'
  // words go in together, in key order, so that each block of the dictionary
  // is read and written once per flush rather than once per file.
  std::vector<std::u16string> m_pending;
  std::uint64_t m_session = 0;  // raised when the stores close: a flush of words from before stops
  std::atomic<bool> m_open{false};
  bool m_off = false;  // a failure turned completion off until Clear
  const bool m_keepFile = true;
};

// The database a search process embeds for its tab.
std::unique_ptr<TComplDB> CreateComplEasyDB();
