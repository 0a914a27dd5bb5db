// Web searches for the pattern: the site list of [WebSearch], its defaults
// from message text 0x10000033, and the URL a site's template gives.
#pragma once

#include <optional>
#include <vector>

#include "commonLib/regprofile.h"
#include "commonLib/uxstr.h"

inline constexpr char16_t kWebSearchSection[] = u"WebSearch";
inline constexpr std::int32_t kMsgDefaultWebSites = 0x10000033;

struct TSiteInfo {
  __uxstrW name;
  __uxstrW url;
  bool operator==(const TSiteInfo&) const = default;
};

// The defaults: tab-separated pairs of name and URL template.
std::vector<TSiteInfo> DefaultWebSites();
// Sites 0, 1, ... up to the first missing or empty name.
std::vector<TSiteInfo> LoadWebSites(TRegProfile& profile);
// Writes the defaults when site "0" has no name; true when it wrote them.
bool WriteDefaultWebSitesIfEmpty(TRegProfile& profile);
// Empties the section ("WebCmd" too) and writes the list in order.
bool SaveWebSites(TRegProfile& profile, const std::vector<TSiteInfo>& sites);

// The URL for site index and the pattern: the template of "url<index>"
// expanded with the pattern as "$w" (and "$p"), line ends as LF. Nothing for
// an empty pattern, template or expansion.
std::optional<__uxstrW> WebSearchUrl(TRegProfile& profile, int index, std::u16string_view pattern);
std::optional<__uxstrW> ExpandWebSearchUrl(std::u16string_view templ, std::u16string_view pattern);

// "WebCmd", empty when the system's handler opens the URL.
__uxstrW WebSearchCommand(TRegProfile& profile);
// Runs "WebCmd" with the URL as its one last argument (never split, never
// through a shell); the process id or -1.
int RunWebSearchCommand(std::u16string_view command, std::u16string_view url);
