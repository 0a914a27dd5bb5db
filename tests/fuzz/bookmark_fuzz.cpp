// Fuzz target of the bookmark reader: any file loads, and once written by
// this system (the first write settles what the reader drops, such as the
// 0x1A units an ANSI file can decode to), it reads back to a list that is
// written the same way again.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "commonLib/prgcommon.h"
#include "commonLib/safefile.h"
#include "history/Bookmarkman.h"

namespace {

std::int64_t Clock() { return 1704164645; }

const std::string& Folder() {
  static const std::string folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/sifter-bookmark-fuzz-XXXXXX";
    if (!mkdtemp(t.data())) std::abort();
    return t;
  }();
  return folder;
}

std::string SaveOnce(const std::string& path) {
  TBookmarkMan man;
  man.SetClock(&Clock);
  man.SetBookmarkPath(PathFromNative(path));
  if (!man.LoadBookmarks()) std::abort();
  man.MarkWord(u"/fuzz/a.txt", 1, 2, u"line\ttext", u"fuzz word", true);
  if (!man.SaveBookmarks()) std::abort();
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) std::abort();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = Folder() + "/Bookmark.txt";
  if (!WriteFileAtomic(path, std::string_view(reinterpret_cast<const char*>(data), size))) std::abort();
  (void)SaveOnce(path);
  const std::string written = SaveOnce(path);
  if (SaveOnce(path) != written) std::abort();
  unlink(path.c_str());
  return 0;
}
