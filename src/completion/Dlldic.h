// Dictionaries of the dictionary engine (liblexacore.so) used through its
// flat exports, which are bound by name when the library is first needed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lexacore.h"

class TDllLoader;

// What every engine dictionary object keeps: the last error code, four
// further integers (spare), and the dictionary file name.
class TDllDictionaryBase {
 public:
  virtual ~TDllDictionaryBase() = default;
  int ErrorCode() const noexcept { return m_error; }
  const std::string& FileName() const noexcept { return m_fileName; }

 protected:
  int m_error = 0;
  int m_spare[4] = {};
  std::string m_fileName;  // native path
};

// The entry points of the engine library that the dictionary objects call.
struct TLexaEntryPoints {
  LXHandle (*CreateHandle)(void) = nullptr;
  void (*DeleteHandle)(LXHandle) = nullptr;
  int (*Open)(LXHandle, const char16_t*, int) = nullptr;
  int (*Create)(LXHandle, const char16_t*, const void*) = nullptr;
  int (*Close)(LXHandle) = nullptr;
  int (*SetFastMode)(LXHandle, int) = nullptr;
  int (*InitSearch)(LXHandle, const char16_t*, int) = nullptr;
  int (*GetErrorCode)(LXHandle) = nullptr;
  int (*Find)(LXHandle, const char16_t*, LXWordData*) = nullptr;
  int (*Record)(LXHandle, const LXWordData*) = nullptr;
  int (*SetAllSearch)(LXHandle, int, int) = nullptr;
  int (*JumpAS)(LXHandle, const char16_t*, int, int) = nullptr;
  int (*GetNextSearch)(LXHandle, LXWordData*) = nullptr;
  int (*DicCheck)(LXHandle, LXCheckReport*) = nullptr;

  bool Complete() const noexcept {
    return CreateHandle && DeleteHandle && Open && Create && Close && SetFastMode && InitSearch && GetErrorCode &&
           Find && Record && SetAllSearch && JumpAS && GetNextSearch;
  }
};

// One dictionary of the engine: the loaded library, the engine handle (none
// until first use) and the bound entry points. Not thread-safe: the owner
// serialises every call.
class DllDictionary : public TDllDictionaryBase {
 public:
  DllDictionary() = default;
  DllDictionary(const DllDictionary&) = delete;
  DllDictionary& operator=(const DllDictionary&) = delete;
  ~DllDictionary() override;

  bool IsOpen() const noexcept { return m_open; }
  // False until the engine library has been loaded and bound.
  bool IsBound() const noexcept { return m_fn != nullptr; }
  // Flushes and closes the file; the handle is deleted. False when the
  // engine reported that the close (its last writes) failed.
  bool Close();
  // Engine consistency check of the open file (LXDicCheck).
  bool Check(std::string* message = nullptr);

 protected:
  // Binds the library with the given file name (beside the program), once per
  // process. False (error 16) when it cannot be loaded or lacks a function.
  bool Bind(const char* libraryName);
  // The engine's error code after a failed call.
  int EngineError() const;

  const TLexaEntryPoints* m_fn = nullptr;
  const TDllLoader* m_module = nullptr;
  LXHandle m_handle = nullptr;
  bool m_open = false;
};

// The UTF-16 variant: words, translations and paths cross as UTF-16.
template <class C>
class DllDictionaryT;

template <>
class DllDictionaryT<char16_t> : public DllDictionary {
 public:
  // Opens the file, or creates it; then the cursor is set to all entries and
  // fast mode is switched on. False on failure (ErrorCode() says why).
  bool OpenFile(const std::string& path, bool create);
  // True when the word has an entry.
  bool Exists(std::u16string_view word);
  // The entry's translation; false when the word has none (or on failure,
  // which ErrorCode() then tells).
  bool Lookup(std::u16string_view word, std::u16string& translation);
  // Stores the entry, replacing one with the same word.
  bool Record(std::u16string_view word, std::u16string_view translation);
  // Places the cursor before the first entry not below prefix.
  bool BeginPrefixWalk(std::u16string_view prefix);
  // The next entry's word; false at the end or on failure.
  bool Next(std::u16string& word);

 protected:
  virtual const char* LibraryName() const = 0;

 private:
  std::u16string m_buf;  // NUL-terminated copy of an argument
  const char16_t* Z(std::u16string_view s) {
    m_buf.assign(s);
    return m_buf.c_str();
  }
};
