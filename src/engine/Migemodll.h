// Romaji expansion: C/Migemo turns a word typed in Latin letters into a
// regular expression that matches it in romaji, hiragana, katakana and kanji.
// The library is loaded at run time on the first query; one process-wide
// handle serves every query under one lock. A missing library or dictionary
// leaves the callers with their fallback: the word as plain text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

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

  // Loads the library and binds the four functions (all required).
  bool LoadMigemo(const std::string& name);

  OpenFn migemo_open = nullptr;
  CloseFn migemo_close = nullptr;
  QueryFn migemo_query = nullptr;
  ReleaseFn migemo_release = nullptr;
  IsEnableFn migemo_is_enable = nullptr;  // optional: whether the dictionary loaded
};

class TMigemo {
 public:
  TMigemo() = default;
  TMigemo(const TMigemo&) = delete;
  TMigemo& operator=(const TMigemo&) = delete;
  ~TMigemo();

  // Loads the library and opens the dictionary; logs what failed.
  bool Open(const std::string& library, const std::string& dictionary);
  // The expansion of word, empty on failure and for a word longer than
  // kMaxRomajiWord. Not locked: the caller serialises (ExpandRomaji does).
  __uxstrW Query(std::u16string_view word);

 private:
  TMigemoLoader m_loader;
  void* m_handle = nullptr;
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
