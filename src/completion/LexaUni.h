// The binding of the dictionary engine used by the completion database: which
// engine library to load, and one completion dictionary file.
#pragma once

#include <string>

#include "completion/Dlldic.h"

// Chooses the engine library by two selectors (this system: 0 and 3, the
// library "liblexacore.so" beside the program).
class LexaUni : public DllDictionaryT<char16_t> {
 public:
  explicit LexaUni(int first = 0, int second = 3) : m_first(first), m_second(second) {}
  // The library file name for a pair of selectors; empty when the pair names
  // none (nothing is loaded then).
  static const char* LibraryFor(int first, int second) noexcept;

 protected:
  const char* LibraryName() const override { return LibraryFor(m_first, m_second); }

 private:
  int m_first, m_second;
};

// One completion dictionary file. When the keep-file flag is clear,
// destroying the object deletes the file.
class TCPDataBase : public LexaUni {
 public:
  TCPDataBase(std::string path, bool keepFile) : m_path(std::move(path)), m_keepFile(keepFile) {}
  ~TCPDataBase() override;
  // Opens the file when it exists, creates it when it does not.
  bool Open();
  const std::string& Path() const noexcept { return m_path; }

 private:
  std::string m_path;
  bool m_keepFile;
};
