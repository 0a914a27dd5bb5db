/*
 * Each TTempDir creates its own folder, writes byte-exact files there and removes everything on
 * destruction.
 */
#include "TextTestUtil.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

TTempDir::TTempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "sifter-text-XXXXXX").string();
  // mkdtemp fills in the X's in place; on failure m_path stays empty.
  if (mkdtemp(tmpl.data())) m_path = tmpl;
}

TTempDir::~TTempDir() {
  std::error_code ec;
  // Passing ec keeps filesystem errors from throwing out of the destructor.
  if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
}

std::string TTempDir::Write(const std::string& name, const std::string& bytes) const {
  const std::string path = File(name);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // An unopenable file yields an empty string.
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
