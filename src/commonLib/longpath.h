// Paths longer than the system's limit (PATH_MAX) cannot be handed to open,
// stat or opendir whole, yet a tree may hold them. These calls take such a
// path folder by folder: each step opens the next stretch of the path
// relative to the folder the previous step opened. Shorter paths go to the
// plain calls unchanged.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

// As open(path, flags, mode); -1 with errno set.
int OpenLongPath(const std::string& path, int flags, mode_t mode = 0);
// As stat (follow) or lstat; -1 with errno set.
int StatLongPath(const std::string& path, struct stat& st, bool follow = true);
// As opendir; null with errno set.
DIR* OpenDirLongPath(const std::string& path);
