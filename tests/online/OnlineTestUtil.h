// Helpers of the online tests: a scratch folder, settings on a scratch file,
// an environment override, a throwaway minisign key, and .tar.gz packages.
#pragma once

#include <sodium.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "commonLib/regprofile.h"

namespace onlinetest {

namespace fs = std::filesystem;

class TScratch {
 public:
  TScratch();
  ~TScratch();
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;
  const fs::path& Path() const { return root_; }
  std::string operator/(const std::string& name) const { return (root_ / name).string(); }

 private:
  fs::path root_;
};

class TEnv {
 public:
  TEnv(const char* name, const char* value);
  ~TEnv();
  TEnv(const TEnv&) = delete;
  TEnv& operator=(const TEnv&) = delete;

 private:
  std::string name_, old_;
  bool had_;
};

// A throwaway Ed25519 key and signatures in the minisign format.
class TTestKey {
 public:
  TTestKey();
  // The public key line (base64 of "Ed" + key id + key).
  std::string PublicText() const;
  // The signature file of data; alg 'D' pre-hashed, 'd' the legacy form.
  std::string Sign(const std::string& data, const std::string& trusted, char alg = 'D') const;

  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  unsigned char id[8];
};

std::string Base64(const std::string& bytes);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
std::string Md5Hex(const std::string& data, bool upper = false);

struct TEntry {
  enum Kind { File, Dir, Symlink };
  TEntry(std::string d = {}, unsigned m = 0644) : data(std::move(d)), mode(m) {}
  static TEntry SymlinkTo(std::string target) {
    TEntry e({}, 0777);
    e.kind = Symlink;
    e.link = std::move(target);
    return e;
  }
  std::string data;
  unsigned mode;
  Kind kind = File;
  std::string link;
};
// A gzip-compressed tar of these entries (name -> entry), in name order.
std::string MakeTarGz(const std::map<std::string, TEntry>& entries);

}  // namespace onlinetest
