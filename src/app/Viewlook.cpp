/*
 * Loads and saves the result view's font, line space, and item colours and styles as keys of one
 * settings section. Reading puts sizes outside their range back to defaults and leaves unreadable
 * colours unset, while writing stores the values as given. Colours pass through ParseRgb and
 * FormatRgb, which share the "r,g,b" form, and both directions build numbered keys with the same
 * helper, so what is written is found again.
 */
#include "app/Viewlook.h"

#include <string>

#include "commonLib/regprofile.h"

namespace {

constexpr const char16_t* kSection = u"Common";

// Item 1 gets "Color2", "Color3" and "Style1". Widening char by char is enough only while name is
// ASCII.
std::u16string Key(const char* name, int index) {
  std::string k = name + std::to_string(index);
  return std::u16string(k.begin(), k.end());
}

}  // namespace

std::optional<TRgb> ParseRgb(std::u16string_view text) {
  int parts[3] = {0, 0, 0};
  int n = 0;
  std::size_t i = 0;
  for (; n < 3; ++n) {
    while (i < text.size() && text[i] == u' ') ++i;
    const std::size_t start = i;
    int v = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9' && i - start < 4) v = v * 10 + (text[i++] - u'0');
    // At most four digits are read, so v cannot overflow. An empty part, as in "1,,3", fails here
    // too.
    if (i == start || v > 255) return std::nullopt;
    parts[n] = v;
    while (i < text.size() && text[i] == u' ') ++i;
    if (n < 2) {
      if (i >= text.size() || text[i] != u',') return std::nullopt;
      ++i;
    }
  }
  if (i != text.size()) return std::nullopt;
  return TRgb{static_cast<std::uint8_t>(parts[0]), static_cast<std::uint8_t>(parts[1]),
              static_cast<std::uint8_t>(parts[2])};
}

__uxstrW FormatRgb(TRgb c) {
  const std::string s = std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
  return __uxstrW(std::u16string(s.begin(), s.end()));
}

TViewLook ReadViewLook(TRegProfile& profile) {
  TViewLook look;
  look.fontName = profile.ReadString(kSection, u"FontName", u"");
  look.fontCharset = profile.ReadInt(kSection, u"FontCharset", 0);
  look.fontSize = profile.ReadInt(kSection, u"FontSize", 0);
  // A size out of range takes the default, not the nearest limit: 300 becomes 0, not 200.
  if (look.fontSize < 0 || look.fontSize > 200) look.fontSize = 0;
  look.lineSpace = profile.ReadInt(kSection, u"LineSpace", 2);
  if (look.lineSpace < 0 || look.lineSpace > 50) look.lineSpace = 2;
  for (int item = 0; item < vcItemCount; ++item) {
    TViewItemLook& l = look.items[item];
    l.text = ParseRgb(profile.ReadString(kSection, Key("Color", item * 2), u""));
    l.background = ParseRgb(profile.ReadString(kSection, Key("Color", item * 2 + 1), u""));
    // Bits other than the three known styles are dropped.
    l.style = profile.ReadInt(kSection, Key("Style", item), 0) & (kStyleBold | kStyleItalic | kStyleUnderline);
  }
  return look;
}

void WriteViewLook(TRegProfile& profile, const TViewLook& look) {
  profile.WriteString(kSection, u"FontName", look.fontName);
  profile.WriteInt(kSection, u"FontCharset", look.fontCharset);
  profile.WriteInt(kSection, u"FontSize", look.fontSize);
  profile.WriteInt(kSection, u"LineSpace", look.lineSpace);
  for (int item = 0; item < vcItemCount; ++item) {
    const TViewItemLook& l = look.items[item];
    // An unset colour is skipped, so a look read without saved colours does not gain any when it
    // is written back.
    if (l.text) profile.WriteString(kSection, Key("Color", item * 2), FormatRgb(*l.text));
    if (l.background) profile.WriteString(kSection, Key("Color", item * 2 + 1), FormatRgb(*l.background));
    profile.WriteInt(kSection, Key("Style", item), l.style);
  }
}
