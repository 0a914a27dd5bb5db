// The export layer of lexacore: handles, the process-wide map of open
// dictionaries and the flat LX functions declared in lexacore.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Hdicdata.h"
#include "lexacore.h"

namespace lexa {

// One open dictionary shared by every handle of the process that opened its path.
struct SharedDic {
  Lexa lexa;
  int openCount = 0;
  bool readOnly = false;
  std::string key;
};

// Key of the process-wide map: the canonical path, so that two spellings of
// one file share one dictionary.
std::string CanonicalPath(const std::string& path);

}  // namespace lexa
