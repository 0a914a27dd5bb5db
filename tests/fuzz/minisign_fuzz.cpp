// Fuzz target of the upgrade signature check: key texts and signature files
// of any shape parse without harm, and none verifies a file without the
// secret key.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "online/Minisign.h"

namespace {

// A fixed key (its secret half is unknown here) and a small file.
constexpr const char* kKey = "RWQqTeZj3v3n3UnCpoueaOlVJPk/4kRHEaGLhOTuh0A2QfY6qLnfYain";

// Removed again when the run ends.
struct TSignedFile {
  std::string path;
  TSignedFile() {
    char name[] = "/tmp/minisign-fuzz-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0 || write(fd, "package", 7) != 7) std::abort();
    close(fd);
    path = name;
  }
  ~TSignedFile() { unlink(path.c_str()); }
};

const std::string& SignedFile() {
  static const TSignedFile file;
  return file.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)ParseMinisignKey(text);
  const auto key = ParseMinisignKey(kKey);
  if (!key) std::abort();
  std::string comment;
  if (VerifyMinisign(SignedFile(), text, *key, &comment) == TSignatureCheck::Valid) std::abort();
  (void)TrustedCommentValue(text, "version");
  return 0;
}
