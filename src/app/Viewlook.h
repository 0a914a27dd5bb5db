// The look of the result view as the settings keep it (section "Common"):
// font, line space, and the colour table of four items (normal text,
// matched text, file name, shortcut label), each with a text colour, a
// background and a style. Colours not saved stay unset: the window then
// takes designed light defaults, or derives dark ones from a dark palette.
#pragma once

#include <cstdint>
#include <optional>

#include "commonLib/uxstr.h"

class TRegProfile;

struct TRgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const TRgb&) const = default;
};

enum TViewColorItem : int { vcNormal = 0, vcMatched = 1, vcFileName = 2, vcShortcut = 3, vcItemCount = 4 };

// Style bits.
inline constexpr int kStyleBold = 1;
inline constexpr int kStyleItalic = 2;
inline constexpr int kStyleUnderline = 4;

struct TViewItemLook {
  std::optional<TRgb> text;
  std::optional<TRgb> background;
  int style = 0;
};

struct TViewLook {
  __uxstrW fontName;  // empty: the desktop's fixed font
  int fontCharset = 0;
  int fontSize = 0;   // points; 0: the desktop's size
  int lineSpace = 2;  // pixels, 0-50
  TViewItemLook items[vcItemCount];
};

// "Color%d" = "%d,%d,%d" (red, green, blue) with index item * 2 for the text
// colour and item * 2 + 1 for the background; "Style%d" with index item.
TViewLook ReadViewLook(TRegProfile& profile);
void WriteViewLook(TRegProfile& profile, const TViewLook& look);
// "r,g,b" with each 0-255; nothing for anything else.
std::optional<TRgb> ParseRgb(std::u16string_view text);
__uxstrW FormatRgb(TRgb c);
