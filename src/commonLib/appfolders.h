// The folders the program keeps its files in. This unit is the only place
// that decides them, so that tests can point all of them at a scratch folder.
//
//   settings  $XDG_CONFIG_HOME/sifter (default ~/.config/sifter)
//   runtime   $XDG_RUNTIME_DIR/sifter, for sockets; without a usable
//             XDG_RUNTIME_DIR the folder "run" in the cache folder
//   cache     $XDG_CACHE_HOME/sifter (default ~/.cache/sifter): trace log,
//             completion dictionaries, downloads, copy cache
//   program   the folder of the running executable
//
// Paths are native file names (UTF-8 bytes) without a trailing "/".
#pragma once

#include <string>

struct TFolderPaths {
  std::string settings;
  std::string runtime;
  std::string cache;
  std::string program;
};

// Replaces the folders for this process (tests). An empty field keeps the
// normal folder. ClearFolderOverride goes back to the normal folders.
void OverrideFolders(const TFolderPaths& paths);
void ClearFolderOverride();

// Where the folders are; nothing is created.
std::string SettingsFolder();
std::string RuntimeFolderPath();
std::string CacheFolderPath();
std::string ProgramFolder();

// The runtime and cache folders, created with mode 0700 when missing. A folder
// that is not a real directory owned by this user is refused (empty result);
// one that others may read or write is narrowed to 0700.
std::string RuntimeFolder();
std::string CacheFolder();

// Creates folder (and missing parents, mode 0700) and checks it as above.
bool EnsurePrivateFolder(const std::string& folder);
// Creates folder and missing parents with mode 0700; an existing folder is
// accepted as it is.
bool EnsureFolder(const std::string& folder);
