// Rewrites of the program's own text files. The new content goes to a file
// beside the old one ("<path><suffix>"), reaches the disk, and only then
// takes the old file's name, so a failure at any step leaves the old file
// whole and removes the half-written one.
#pragma once

#include <memory>
#include <string>

#include "text/Fileio.h"

class TFileRewrite {
 public:
  TFileRewrite(std::string target, std::string suffix);
  ~TFileRewrite();  // abandons what was not committed
  TFileRewrite(const TFileRewrite&) = delete;
  TFileRewrite& operator=(const TFileRewrite&) = delete;

  // Creates the side file as UTF-16LE with its byte-order mark, in text mode
  // (lines end in CR LF). Null on failure.
  TOFileW* Open();
  TOFileW* Writer() noexcept { return m_out.get(); }
  // Flushes, syncs and closes the side file and renames it over the target
  // (the target of a symbolic link, so the link stays). False when any step
  // or any earlier write failed; the side file is then gone and the target
  // untouched.
  bool Commit();
  // Closes and removes the side file.
  void Abandon();

  const std::string& TargetPath() const noexcept { return m_target; }
  const std::string& SidePath() const noexcept { return m_side; }

 private:
  std::string m_target;
  std::string m_side;
  std::unique_ptr<TOFileW> m_out;
};

// Test hook: makes the next rewrites fail at one step.
enum class TRewriteFault { None, Create, Write, Rename };
void SetRewriteFaultForTesting(TRewriteFault fault);
