// Temporary folders and files for the text tests.
#pragma once

#include <string>

class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::string& Path() const { return m_path; }
  // Path of name inside the folder.
  std::string File(const std::string& name) const { return m_path + "/" + name; }
  // Writes bytes to name and returns its path.
  std::string Write(const std::string& name, const std::string& bytes) const;

 private:
  std::string m_path;
};

std::string ReadWholeFile(const std::string& path);
