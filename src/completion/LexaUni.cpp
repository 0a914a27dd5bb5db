/*
 * Maps selector pairs to engine library names, and opens or creates a completion dictionary file.
 */
#include "completion/LexaUni.h"

#include <unistd.h>

const char* LexaUni::LibraryFor(int first, int second) noexcept {
  if (first == 0) {
    switch (second) {
      case 0: return "liblxkit1.so";
      case 1: return "liblxkit2.so";
      case 2: return "liblxkit3.so";
      case 3: return "liblexacore.so";
      default: return "";
    }
  }
  if (first == 1 && second == 0) return "liblxkit6.so";
  return "";
}

TCPDataBase::~TCPDataBase() {
  // Closed before the file is unlinked; the base destructor's own Close then finds no handle.
  Close();
  if (!m_keepFile && !m_path.empty()) ::unlink(m_path.c_str());
}

bool TCPDataBase::Open() {
  const bool exists = ::access(m_path.c_str(), F_OK) == 0;
  return OpenFile(m_path, !exists);
}
