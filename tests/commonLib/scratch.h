// A scratch folder for one test, removed with everything in it afterwards,
// with the program's folders pointed into it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "commonLib/appfolders.h"
#include "commonLib/inifile.h"
#include "commonLib/safefile.h"

class TScratch {
 public:
  TScratch() {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the X's in place, so after the call tmpl itself holds the real path. An
    // empty TMPDIR counts as unset.
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/sifter-test-XXXXXX";
    char* made = mkdtemp(tmpl.data());
    EXPECT_NE(made, nullptr);
    m_root = tmpl;
    // Only the program folder is created here. The cache folder is left missing, so a test can put
    // a plain file in its place.
    OverrideFolders({m_root + "/config", m_root + "/runtime", m_root + "/cache", m_root + "/program"});
    std::filesystem::create_directories(m_root + "/program");
    inifile::DropCache();
  }
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;
  ~TScratch() {
    ClearFolderOverride();
    inifile::DropCache();
    // With an error code, remove_all reports failure instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
  }
  const std::string& Root() const { return m_root; }
  std::string Path(const std::string& name) const { return m_root + "/" + name; }

  static std::string Read(const std::string& path) {
    std::string data;
    ReadWholeFile(path, data);
    return data;
  }
  // ASSERT_TRUE returns from this function only; the calling test records the failure but runs on.
  static void Write(const std::string& path, const std::string& data) { ASSERT_TRUE(WriteFileAtomic(path, data)); }

 private:
  std::string m_root;
};

// UTF-16LE bytes of ASCII or UTF-8 text, with the byte-order mark.
inline std::string Utf16File(std::u16string_view text) {
  std::string out("\xFF\xFE", 2);
  // Low byte first: u'A' (0x0041) becomes 41 00.
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}
