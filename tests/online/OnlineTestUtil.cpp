/*
 * Builds the material that the online tests feed to the code under test: temporary folders,
 * environment overrides, signed files, digests and archives. Scratch folders and environment
 * overrides take effect in their constructors and are undone in their destructors, so scope and
 * declaration order decide how long they last. A signature needs a key object, whose constructor
 * initialises libsodium first; signatures and the public key line both pass through the Base64
 * helper. Archives are built in memory, so a test can hash, sign and serve the same bytes without
 * reading them back from disk.
 */
#include "OnlineTestUtil.h"

#include <archive.h>
#include <archive_entry.h>
#include <md5.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace onlinetest {

TScratch::TScratch() {
  std::string pattern = (fs::temp_directory_path() / "online-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so the pattern must be a writable buffer, and
  // it holds the real name only after success.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  root_ = pattern;
}

TScratch::~TScratch() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor, which would
  // end the test process.
  fs::remove_all(root_, ec);
}

TEnv::TEnv(const char* name, const char* value) : name_(name) {
  const char* old = std::getenv(name);
  // Set-but-empty and unset are different states; had_ lets the destructor restore the first as ""
  // and remove the variable for the second.
  had_ = old != nullptr;
  if (old) old_ = old;
  if (value) setenv(name, value, 1);
  else unsetenv(name);
}

TEnv::~TEnv() {
  if (had_) setenv(name_.c_str(), old_.c_str(), 1);
  else unsetenv(name_.c_str());
}

std::string Base64(const std::string& bytes) {
  // The length macro counts the terminating zero, which the return relies on: 3 bytes need 4
  // characters plus the zero, so 5.
  std::vector<char> out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL));
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  return out.data();
}

TTestKey::TTestKey() {
  if (sodium_init() < 0) throw std::runtime_error("sodium");
  crypto_sign_keypair(pk, sk);
  randombytes_buf(id, sizeof id);
}

std::string TTestKey::PublicText() const {
  return Base64(std::string("Ed") + std::string(reinterpret_cast<const char*>(id), 8) +
                std::string(reinterpret_cast<const char*>(pk), sizeof pk));
}

std::string TTestKey::Sign(const std::string& data, const std::string& trusted, char alg) const {
  unsigned char sig[crypto_sign_BYTES];
  if (alg == 'D') {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    crypto_sign_detached(sig, nullptr, digest, sizeof digest, sk);
  } else {
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk);
  }
  const std::string sigText(reinterpret_cast<const char*>(sig), sizeof sig);
  const std::string line = std::string("E") + alg + std::string(reinterpret_cast<const char*>(id), 8) + sigText;
  // The second signature covers the first one's 64 bytes and then the trusted comment, so a change
  // to either breaks it. The untrusted comment line is covered by neither.
  const std::string signedPart = sigText + trusted;
  unsigned char global[crypto_sign_BYTES];
  crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(signedPart.data()),
                       signedPart.size(), sk);
  return "untrusted comment: signature from a test key\n" + Base64(line) + "\ntrusted comment: " + trusted + "\n" +
         Base64(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n";
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

std::string Md5Hex(const std::string& data, bool upper) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  std::uint8_t digest[16];
  MD5Final(digest, &ctx);
  const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : digest) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

namespace {
la_ssize_t Collect(archive*, void* user, const void* data, size_t n) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(data), n);
  return static_cast<la_ssize_t>(n);
}
}  // namespace

std::string MakeTarGz(const std::map<std::string, TEntry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // A last-block size of 1 turns off padding, so the string ends with the gzip data.
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(a, &out, nullptr, Collect, nullptr);
  for (const auto& [name, e] : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_perm(entry, e.mode);
    if (e.kind == TEntry::Dir) {
      archive_entry_set_filetype(entry, AE_IFDIR);
    } else if (e.kind == TEntry::Symlink) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.link.c_str());
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
    }
    archive_write_header(a, entry);
    if (e.kind == TEntry::File && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the tar and flushes gzip through Collect; out is incomplete before
  // this.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace onlinetest
