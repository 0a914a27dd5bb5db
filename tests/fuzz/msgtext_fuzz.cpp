// Fuzz target of the message-text file: entries looked up in any order
// through the block index equal the entries read one after another.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/Msgtext.h"
#include "commonLib/safefile.h"
#include "text/Fileio.h"

namespace {

const std::string& Folder() {
  static const std::string folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/sifter-msgtext-fuzz-XXXXXX";
    if (!mkdtemp(t.data())) std::abort();
    return t;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = Folder() + "/sifter.txr";
  if (!WriteFileAtomic(path, std::string_view(reinterpret_cast<const char*>(data), size))) std::abort();

  // The plain reading: every entry line in order.
  std::vector<std::u16string> entries;
  {
    TIFile in;
    if (in.Open(path.c_str()) != 0) std::abort();
    __uxstrW line;
    while (in.ReadLine(line) >= 0) {
      if (line.empty() || line[0] == u'#' || line[0] == u';') continue;
      const std::size_t eq = line.find(u'=');
      entries.push_back(eq == std::u16string::npos ? std::u16string() : ExpandMessageEscapes(line.substr(eq + 1)));
    }
  }

  TTextResource r;
  if (!r.Open(path, kMsgFileBase)) std::abort();
  // Far entries first, then a walk that jumps back and forth.
  const std::size_t n = entries.size();
  std::vector<std::size_t> order{n + 3, n / 2, n, n + 40};
  for (std::size_t i = 0; i < n; ++i) order.push_back((i * 7919 + (size ? data[0] : 0)) % (n + 1));
  for (std::size_t k : order) {
    const auto got = r.Entry(k);
    if (k < n ? (!got || *got != entries[k]) : got.has_value()) std::abort();
  }
  unlink(path.c_str());
  return 0;
}
