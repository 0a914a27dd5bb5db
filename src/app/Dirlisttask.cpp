/*
 * Splits a directory text into trimmed ranges and completes each part by reading its parent folder
 * and keeping subfolders whose names start with the text after the last slash. Each result carries
 * its part's index, which ReplaceDirPart maps back to a range by splitting again, so the index
 * only fits a text with the same parts.
 */
#include "app/Dirlisttask.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "commonLib/longpath.h"
#include "commonLib/prgcommon.h"

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

// Always yields at least one part, since empty text gives {0, 0}; "/a ; /b" gives {0, 2} and {5,
// 7}.
std::vector<TDirTextPart> SplitDirText(std::u16string_view text) {
  std::vector<TDirTextPart> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t semi = text.find(u';', from);
    const std::size_t to = semi == std::u16string_view::npos ? text.size() : semi;
    std::size_t b = from, e = to;
    while (b < e && IsBlank(text[b])) ++b;
    while (e > b && IsBlank(text[e - 1])) --e;
    parts.push_back({static_cast<int>(b), static_cast<int>(e)});
    if (semi == std::u16string_view::npos) break;
    from = semi + 1;
  }
  return parts;
}

__uxstrW ReplaceDirPart(std::u16string_view text, int part, std::u16string_view folder) {
  const std::vector<TDirTextPart> parts = SplitDirText(text);
  if (part < 0 || part >= static_cast<int>(parts.size())) return __uxstrW(text);
  std::u16string out(text.substr(0, parts[part].begin));
  out.append(folder);
  out.append(text.substr(parts[part].end));
  return __uxstrW(std::move(out));
}

// The thread must end here, because m_text and m_sink, which List uses, are destroyed right after
// this body.
TDirListTask::~TDirListTask() {
  Terminate();
  if (HasThread()) Wait();
}

void TDirListTask::List() {
  const std::vector<TDirTextPart> parts = SplitDirText(m_text);
  std::size_t sent = 0;
  for (int i = 0; i < static_cast<int>(parts.size()) && !Terminated() && sent < kMaxEntries; ++i) {
    const std::u16string_view part = std::u16string_view(m_text).substr(parts[i].begin, parts[i].end - parts[i].begin);
    // Only a part that names a folder to look in: "/usr/lo" lists /usr.
    const std::size_t slash = part.rfind(u'/');
    if (slash == std::u16string_view::npos) continue;
    // The slash stays in the parent, so "/us" reads "/" with prefix "us", and names can be
    // appended directly.
    const std::u16string_view parent = part.substr(0, slash + 1);
    const std::string prefix = PathToNative(part.substr(slash + 1));
    const std::string nativeParent = PathToNative(parent);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(OpenDirLongPath(nativeParent), ::closedir);
    if (!dir) continue;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir.get())) {
      if (Terminated()) break;
      const std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      if (n.compare(0, prefix.size(), prefix) != 0) continue;
      // Hidden folders only when asked for by a leading dot.
      if (n[0] == '.' && (prefix.empty() || prefix[0] != '.')) continue;
      bool isDir = e->d_type == DT_DIR;
      // Flags 0 make fstatat follow links, so a link to a folder counts and a dangling one drops
      // out.
      if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
        struct stat st {};
        isDir = ::fstatat(::dirfd(dir.get()), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
      }
      if (isDir) names.emplace_back(n);
    }
    // Sorting precedes the cap, which all parts share, so a cut list keeps the lowest names in
    // byte order.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      if (Terminated() || sent >= kMaxEntries) break;
      std::u16string folder(parent);
      folder.append(PathFromNative(n));
      m_sink(TDirListEntry{__uxstrW(std::move(folder)), i}, false);
      ++sent;
    }
  }
  m_sink(TDirListEntry{}, true);
}
