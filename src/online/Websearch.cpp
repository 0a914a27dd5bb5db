/*
 * Keeps the list of web search sites as numbered pairs of settings ("0" with "url0", "1" with
 * "url1" and so on) and turns a site's template and a search pattern into a URL. WebSearchUrl
 * fetches one template and passes it to ExpandWebSearchUrl; the finished URL can then go to
 * RunWebSearchCommand. Reading stops at the first empty name, so the numbering must have no gaps.
 */
#include "online/Websearch.h"

#include <string>

#include "app/Cmdlineparser.h"
#include "app/Exptemp.h"
#include "app/Msgtext.h"
#include "app/Runprogram.h"
#include "commonLib/flexarray.h"

namespace {

std::u16string Number(std::size_t n) {
  const std::string digits = std::to_string(n);
  return std::u16string(digits.begin(), digits.end());
}

std::u16string UrlKey(std::size_t n) { return u"url" + Number(n); }

}  // namespace

std::vector<TSiteInfo> DefaultWebSites() {
  TStringList parts;
  MessageTextList(kMsgDefaultWebSites, u"\t", parts);
  std::vector<TSiteInfo> sites;
  // Stopping at i + 1 drops a last name that has no URL: five parts give two sites. A pair with an
  // empty name is left out because, once stored, it would end the list for LoadWebSites.
  for (std::size_t i = 0; i + 1 < parts.Count(); i += 2)
    if (!parts[i]->empty()) sites.push_back({*parts[i], *parts[i + 1]});
  return sites;
}

std::vector<TSiteInfo> LoadWebSites(TRegProfile& profile) {
  std::vector<TSiteInfo> sites;
  for (std::size_t n = 0;; ++n) {
    __uxstrW name = profile.ReadStringShared(kWebSearchSection, Number(n), u"");
    if (name.empty()) break;
    sites.push_back({std::move(name), profile.ReadStringShared(kWebSearchSection, UrlKey(n), u"")});
  }
  return sites;
}

bool WriteDefaultWebSitesIfEmpty(TRegProfile& profile) {
  // The name of site 0 stands for the whole list, since LoadWebSites would also stop there.
  if (!profile.ReadStringShared(kWebSearchSection, u"0", u"").empty()) return false;
  const std::vector<TSiteInfo> sites = DefaultWebSites();
  bool ok = true;
  for (std::size_t n = 0; n < sites.size(); ++n) {
    // The write stands to the left of && so that it still runs after an earlier one has failed.
    ok = profile.WriteStringShared(kWebSearchSection, Number(n), sites[n].name) && ok;
    ok = profile.WriteStringShared(kWebSearchSection, UrlKey(n), sites[n].url) && ok;
  }
  return ok && !sites.empty();
}

bool SaveWebSites(TRegProfile& profile, const std::vector<TSiteInfo>& sites) {
  // Held until the former section is current again, so that no other thread taking this lock finds
  // the profile on the wrong section.
  std::lock_guard<std::recursive_mutex> lock(profile.Lock());
  const std::u16string previous = profile.CurrentSection();
  TRegKey* key = profile.Section(kWebSearchSection);
  // Clearing comes first because the new list may be shorter: two sites saved over three would
  // otherwise leave "2" and "url2" behind, and LoadWebSites would return three.
  bool ok = key && key->DeleteValue(nullptr);
  if (key) {
    for (std::size_t n = 0; n < sites.size(); ++n) {
      ok = key->WriteString(Number(n), sites[n].name) && ok;
      ok = key->WriteString(UrlKey(n), sites[n].url) && ok;
    }
  }
  profile.OpenSection(previous.empty() ? nullptr : previous.c_str(), false);
  return ok;
}

std::optional<__uxstrW> ExpandWebSearchUrl(std::u16string_view templ, std::u16string_view pattern) {
  if (pattern.empty() || templ.empty()) return std::nullopt;
  ExpTempParam param;
  param.templ = __uxstrW(templ);
  param.word = __uxstrW(pattern);
  param.pattern = __uxstrW(pattern);  // the shipped defaults write "$p"
  param.newline = u'\n';
  std::optional<__uxstrW> url = ExpandTemplate(param);
  if (!url || url->empty()) return std::nullopt;
  return url;
}

std::optional<__uxstrW> WebSearchUrl(TRegProfile& profile, int index, std::u16string_view pattern) {
  // A negative index must be refused before the cast to an unsigned type below, which would make
  // it a huge number.
  if (index < 0 || pattern.empty()) return std::nullopt;
  const __uxstrW templ = profile.ReadStringShared(kWebSearchSection, UrlKey(static_cast<std::size_t>(index)), u"");
  return ExpandWebSearchUrl(templ, pattern);
}

__uxstrW WebSearchCommand(TRegProfile& profile) { return profile.ReadStringShared(kWebSearchSection, u"WebCmd", u""); }

int RunWebSearchCommand(std::u16string_view command, std::u16string_view url) {
  if (command.empty() || url.empty()) return -1;
  const __uxstrW line = __uxstrW(std::u16string(command) + u" " + QuoteCommandArgument(url));
  return RunProgram(line);
}
