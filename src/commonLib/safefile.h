// Whole-file reads and writes that never leave a half-written file behind.
#pragma once

#include <string>
#include <string_view>

// Reads the whole file into data. False (data empty) when it cannot be read;
// *missing tells whether the file simply does not exist.
bool ReadWholeFile(const std::string& path, std::string& data, bool* missing = nullptr);

// Replaces the file's content: the bytes go to a temporary file in the same
// folder, which is flushed to disk and renamed over the old file, so a crash
// or a full disk mid-write leaves the old file whole. A symbolic link is
// followed (its target is replaced); an existing file keeps its mode, a new
// one gets 0600. False on any failure, with the old file untouched.
bool WriteFileAtomic(const std::string& path, std::string_view data);

// Copies src to dst unless dst exists; dst never appears half-copied.
// False when dst exists, src cannot be read or dst cannot be written.
bool CopyFileNoReplace(const std::string& src, const std::string& dst);

// Test hook: when not 0, the next writes of WriteFileAtomic fail with this
// errno after their first byte, as a full disk would.
void SetInjectedWriteError(int error);
