// The copy cache: local copies of searched files, kept current by the source
// file's time stamp, for searching slow drives again and again.
#pragma once

#include <cstdint>
#include <string_view>

#include "commonLib/uxstr.h"

// The current cache folder: the setting Common/CCacheDir, or "ccache" in the
// program's cache folder when that is empty. Recomputed after
// CacheFolderChanged.
__uxstrW GetCacheFolder();
void CacheFolderChanged();

// Where the copy of source lives in the cache: folder / MD5 of the UTF-16LE
// bytes of the directory part (with its last separator) / file name.
__uxstrW CacheCopyPath(std::u16string_view folder, std::u16string_view source);

// The current copy of source (path as given; stamp as enumerated), made or
// refreshed when needed. Empty on failure, with the system error in error
// (3 path not found, 112 disk full, else the errno value).
__uxstrW GetCacheCopy(std::u16string_view source, std::uint32_t stamp, std::uint32_t& error);

bool CacheHasEntries();
// Deletes everything inside the cache folder (the folder stays). True when
// the folder does not exist or everything went.
bool ClearCache();
