// libFuzzer target for the dictionary file reader: the input is a whole
// dictionary file, opened read-only and walked every way, then opened for
// writing and changed. Damage must end in an error code, never a crash.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "Dicdata.h"
#include "Hdicdata.h"

namespace {

// One scratch file per process, removed at exit.
struct Scratch {
  Scratch() {
    char t[] = "/tmp/lexafuzz.XXXXXX";
    const int fd = mkstemp(t);
    if (fd >= 0) close(fd);
    path = t;
  }
  ~Scratch() { unlink(path.c_str()); }
  std::string path;
};

const std::string& TempPath() {
  static Scratch s;
  return s.path;
}

void Walk(lexa::Lexa& d) {
  lexa::Japa j;
  bool found;
  for (const char16_t* w : {u"a", u"entry1005", u"zz-last", u"word"}) d.Find(w, &j, &found);
  std::u16string word;
  d.InitSearch(4, u"");
  d.Jump(u"", false, true);
  for (int i = 0; i < 20000 && d.Next(word, j) >= 0; ++i) {
  }
  d.Jump(u"", true, true);
  for (int i = 0; i < 20000 && d.Prev(word, j) >= 0; ++i) {
  }
  d.InitSearch(0x1001, u"e");
  for (int i = 0; i < 200 && d.Next(word, j) >= 0; ++i) {
  }
  d.InitSearch(2 | 0x20 | 0x80 | 0x800, u"v");
  d.Jump(u"", false, true);
  for (int i = 0; i < 20000 && d.Next(word, j) >= 0; ++i) {
  }
  lexa::CheckResult r;
  d.Check(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = TempPath();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  {
    lexa::Lexa d;
    if (d.Open(path, true) == 0) Walk(d);
  }
  {
    lexa::Lexa d;
    if (d.Open(path, false) == 0) {
      lexa::Japa j;
      j.trans = u"t";
      d.Record(u"entry1005x", j);
      d.Record(u"a", j);
      d.Erase(u"entry1010");
      Walk(d);
      d.Close();
    }
  }
  return 0;
}
