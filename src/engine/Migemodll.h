// Romaji expansion: C/Migemo turns a word typed in Latin letters into a
// regular expression that matches it in romaji, hiragana, katakana and kanji.
// The library is loaded at run time on the first query; one process-wide
// TMigemo serves every query under one lock. A missing library or dictionary
// leaves the callers with their fallback: the word as plain text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commonLib/dllloader.h"
#include "commonLib/uxstr.h"
#include "engine/Srchdef.h"

class TBregonig;

class TMigemoLoader : public TDllLoader {
 public:
  using OpenFn = void* (*)(const char* dict);
  using CloseFn = void (*)(void* handle);
  using QueryFn = unsigned char* (*)(void* handle, const unsigned char* query);
  using ReleaseFn = void (*)(void* handle, unsigned char* result);
  using IsEnableFn = int (*)(void* handle);
  using LoadFn = int (*)(void* handle, int dictId, const char* path);
  using Char2IntFn = int (*)(const unsigned char* in, unsigned int* out);
  using Int2CharFn = int (*)(unsigned int in, unsigned char* out);
  using SetChar2IntFn = void (*)(void* handle, Char2IntFn proc);
  using SetInt2CharFn = void (*)(void* handle, Int2CharFn proc);

  // Loads the library and binds the four functions (all required).
  bool LoadMigemo(const std::string& name);
  // Whether a handle can be given a dictionary of our choosing piece by
  // piece (and its generator watched): what a partial dictionary needs.
  bool CanLoadParts() const noexcept { return migemo_load && migemo_setproc_char2int; }

  OpenFn migemo_open = nullptr;
  CloseFn migemo_close = nullptr;
  QueryFn migemo_query = nullptr;
  ReleaseFn migemo_release = nullptr;
  IsEnableFn migemo_is_enable = nullptr;  // optional: whether the dictionary loaded
  LoadFn migemo_load = nullptr;           // optional, as the two below
  SetChar2IntFn migemo_setproc_char2int = nullptr;
  SetInt2CharFn migemo_setproc_int2char = nullptr;
};

// libmigemo's ids for migemo_load.
inline constexpr int kMigemoDictMigemo = 1;
inline constexpr int kMigemoDictRoma2Hira = 2;
inline constexpr int kMigemoDictHira2Kata = 3;
inline constexpr int kMigemoDictHan2Zen = 4;
inline constexpr int kMigemoDictZen2Han = 5;

// Building the library's tree of the whole dictionary costs a quarter of a
// second, while a query reads only the entries whose reading starts with one
// of the query's own forms. So the dictionary text is read once, and a
// handle gets the entries of a first character when a query first needs
// them: a second handle without the dictionary tells which forms a query
// looks up (every form it looks up is also handed to its expression
// generator, which we watch). The answer is the one of the whole
// dictionary, byte for byte.
class TMigemo {
 public:
  TMigemo() = default;
  TMigemo(const TMigemo&) = delete;
  TMigemo& operator=(const TMigemo&) = delete;
  ~TMigemo();

  // Loads the library and reads the dictionary; logs what failed.
  bool Open(const std::string& library, const std::string& dictionary);
  // The expansion of word, empty on failure and for a word longer than
  // kMaxRomajiWord. Not locked: the caller serialises (ExpandRomaji does).
  __uxstrW Query(std::u16string_view word);
  // The library's answer for a UTF-8 query as it gave it, empty on failure.
  // Not locked either.
  std::string Answer(const std::string& query);
  // How many bytes of dictionary the handle held that gave the last
  // answer: less than the file when only a part was loaded.
  std::size_t LastDictBytes() const noexcept { return m_lastDictBytes; }

 private:
  // Adds text to handle's dictionary.
  bool Load(void* handle, std::string_view text);
  // A handle with text as its dictionary and the conversion tables beside
  // the dictionary file, or null.
  void* OpenPart(std::string_view text);
  // The handle of the whole dictionary, opened on first need.
  void* Whole();
  // A handle holding every entry that query can reach (own: the caller
  // closes it), or null when that cannot be told.
  void* Prepare(const std::string& query, bool& own);

  TMigemoLoader m_loader;
  std::string m_dictPath;
  std::string m_text;         // the dictionary file, when parts can be loaded
  std::size_t m_headEnd = 0;  // m_text's leading entries, in every part
  void* m_probe = nullptr;    // the head and the tables only, watched
  void* m_live = nullptr;     // the head, the tables and the entries of m_loaded
  std::vector<std::uint64_t> m_loaded;  // first characters (packed), sorted
  std::size_t m_liveBytes = 0;          // the dictionary bytes m_live holds
  void* m_whole = nullptr;
  std::size_t m_lastDictBytes = 0;
};

// The longest word handed to the library, in UTF-16 units. Its conversion
// recurses once per letter, so a long enough word overflows any stack
// (15,000 letters do on a 1 MiB stack); the romaji of a real search is a few
// words. A longer word is not expanded: it is searched as typed.
inline constexpr std::size_t kMaxRomajiWord = 256;

// The regular expression for a romaji word, empty on failure or for a word
// longer than kMaxRomajiWord. Creates the process-wide TMigemo on first use
// (a failed creation is retried by the next query). Serialised by the
// romaji lock.
__uxstrW ExpandRomaji(std::u16string_view word);

// The expansion of word compiled case-insensitively, as a romaji search
// matches; null when the word should be searched as plain text instead (no
// expansion, no regular-expression engine, or an expansion that does not
// compile).
// With fold bits in flags the expansion's literal characters also match
// their other spellings (FoldRegExp).
std::unique_ptr<TBregonig> CreateRomajiRegExp(std::u16string_view word, SearchFlags flags = 0);
// The second half of CreateRomajiRegExp, for a caller that has the
// expansion already: compiled, or null for the plain-text fallback. The
// workers and the highlighter both decide through it.
std::unique_ptr<TBregonig> CompileRomajiExpansion(std::u16string_view expansion);

// Where the library and the dictionary are looked for. An empty dictionary
// means the default: "dict/migemo-dict" beside the program when present,
// else the UTF-8 dictionary of the system's package. Discards the current
// process-wide TMigemo, so the next query opens again.
void SetMigemoLocation(const std::string& library, const std::string& dictionary);
inline constexpr const char* kMigemoLibrary = "libmigemo.so.1";
inline constexpr const char* kMigemoSystemDict = "/usr/share/cmigemo/utf-8/migemo-dict";
// The dictionary the next open will use.
std::string MigemoDictPath();
