// Helpers for the lexacore tests: a private temporary folder and a small
// wrapper over an LX handle.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "commonLib/prgcommon.h"
#include "lexacore.h"

// Owns one new directory and deletes it with all its contents at the end. Declare it before a
// Dict, so that the dictionary closes first.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X's in place, so t must be a writable buffer and holds the real
    // name afterwards.
    std::string t = (std::filesystem::temp_directory_path() / "lexatest.XXXXXX").string();
    if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
    m_path = t;
  }
  ~TempDir() {
    // With ec, a failed removal is ignored and not thrown from the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  std::string File(const std::string& name) const { return (m_path / name).string(); }

 private:
  std::filesystem::path m_path;
};

inline std::u16string W(const std::string& utf8) { return U16(utf8); }

// A file that cannot be opened gives an empty vector, not an error.
inline std::vector<unsigned char> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
inline void WriteAll(const std::string& path, const std::vector<unsigned char>& b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
// Needs off + 3 to lie inside b. The cast keeps a top byte of 0x80 or more out of the sign bit of
// int.
inline uint32_t Le32(const std::vector<unsigned char>& b, size_t off) {
  return b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) | (static_cast<uint32_t>(b[off + 3]) << 24);
}
inline uint16_t Le16(const std::vector<unsigned char>& b, size_t off) {
  return static_cast<uint16_t>(b[off] | (b[off + 1] << 8));
}

// Owns its handle, hence no copies: two objects would delete the same one.
class Dict {
 public:
  Dict() : h(LXCreateHandle()) {}
  ~Dict() { LXDeleteHandle(h); }
  Dict(const Dict&) = delete;
  Dict& operator=(const Dict&) = delete;

  bool Create(const std::string& path) {
    uint32_t zero = 0;
    return LXCreate(h, W(path).c_str(), &zero) == 1;
  }
  bool Open(const std::string& path, bool ro = false) { return LXOpen(h, W(path).c_str(), ro ? 1 : 0) == 1; }
  bool Close() { return LXClose(h) == 1; }
  int Err() { return LXGetErrorCode(h); }

  int Record(const std::u16string& word, const std::u16string& trans, uint32_t attr = 0,
             const std::u16string& ex = u"", const std::u16string& pron = u"") {
    LXWordData d{};
    d.word = word.c_str();
    d.translation = trans.c_str();
    d.example = ex.empty() ? nullptr : ex.c_str();
    d.pronunciation = pron.empty() ? nullptr : pron.c_str();
    d.attr = attr;
    return LXRecord(h, &d);
  }
  // nullopt stands for an absent word as well as for an error; Err tells them apart.
  std::optional<std::u16string> Find(const std::u16string& word) {
    LXWordData d{};
    if (LXFind(h, word.c_str(), &d) != 1) return std::nullopt;
    return std::u16string(d.translation);
  }
  // Also true for a word that is not there.
  bool Erase(const std::u16string& word) { return LXErase(h, word.c_str()) == 1; }
  int Count() { return LXGetWordNum(h); }

  // Walks every entry forward with mode 4; returns words in order.
  std::vector<std::u16string> All() {
    std::vector<std::u16string> out;
    EXPECT_EQ(LXSetAllSearch(h, 0, 4), 1);
    EXPECT_EQ(LXJumpAS(h, u"", 0, 1), 0);
    LXWordData d{};
    for (;;) {
      // 1 is an entry, 0 the end of a block, after which the walk goes on, and -2 the end of the
      // entries. An error, -1, also stops the loop but fails the test.
      const int r = LXGetNextSearch(h, &d);
      if (r == 1) out.emplace_back(d.word);
      else if (r != 0) {
        EXPECT_EQ(r, -2);
        break;
      }
    }
    return out;
  }
  bool Check(LXCheckReport* rep = nullptr) {
    LXCheckReport r{};
    r.size = sizeof r;
    const int ok = LXDicCheck(h, &r);
    if (rep) *rep = r;
    if (!ok) ADD_FAILURE() << "check: " << r.message;
    return ok == 1;
  }

  LXHandle h;
};
