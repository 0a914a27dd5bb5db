#include "text/Nkfdll.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

// ---------------------------------------------------------------------------
// Tables. JIS X 0208 and JIS X 0212 come from ICU's EUC-JP converter with
// nkf's differences applied; the Shift_JIS codes nkf maps through its IBM
// extension tables come from ICU's windows-31j converter. Built once.

// Where nkf's tables differ from ICU's EUC-JP table (euc-jp-2007), per JIS
// code: the nkf value, 0 for a code nkf leaves unmapped. Rows 9 to 15 hold
// the symbols of the Macintosh extension, row 85 the vertical forms.
constexpr std::uint16_t kJis0208Fixes[][2] = {
    {0x2131, 0x203E}, {0x213D, 0x2014}, {0x2141, 0x301C}, {0x2142, 0x2016}, {0x215D, 0x2212}, {0x216F, 0x00A5},
    {0x2171, 0x00A2}, {0x2172, 0x00A3}, {0x224C, 0x00AC}, {0x2921, 0x2460}, {0x2922, 0x2461}, {0x2923, 0x2462},
    {0x2924, 0x2463}, {0x2925, 0x2464}, {0x2926, 0x2465}, {0x2927, 0x2466}, {0x2928, 0x2467}, {0x2929, 0x2468},
    {0x292A, 0x2469}, {0x292B, 0x246A}, {0x292C, 0x246B}, {0x292D, 0x246C}, {0x292E, 0x246D}, {0x292F, 0x246E},
    {0x2930, 0x246F}, {0x2931, 0x2470}, {0x2932, 0x2471}, {0x2933, 0x2472}, {0x2934, 0x2473}, {0x293F, 0x2474},
    {0x2940, 0x2475}, {0x2941, 0x2476}, {0x2942, 0x2477}, {0x2943, 0x2478}, {0x2944, 0x2479}, {0x2945, 0x247A},
    {0x2946, 0x247B}, {0x2947, 0x247C}, {0x2948, 0x247D}, {0x2949, 0x247E}, {0x294A, 0x247F}, {0x294B, 0x2480},
    {0x294C, 0x2481}, {0x294D, 0x2482}, {0x294E, 0x2483}, {0x294F, 0x2484}, {0x2950, 0x2485}, {0x2951, 0x2486},
    {0x2952, 0x2487}, {0x295D, 0x2776}, {0x295E, 0x2777}, {0x295F, 0x2778}, {0x2960, 0x2779}, {0x2961, 0x277A},
    {0x2962, 0x277B}, {0x2963, 0x277C}, {0x2964, 0x277D}, {0x2965, 0x277E}, {0x2972, 0x2488}, {0x2973, 0x2489},
    {0x2974, 0x248A}, {0x2975, 0x248B}, {0x2976, 0x248C}, {0x2977, 0x248D}, {0x2978, 0x248E}, {0x2979, 0x248F},
    {0x297A, 0x2490}, {0x2A21, 0x2160}, {0x2A22, 0x2161}, {0x2A23, 0x2162}, {0x2A24, 0x2163}, {0x2A25, 0x2164},
    {0x2A26, 0x2165}, {0x2A27, 0x2166}, {0x2A28, 0x2167}, {0x2A29, 0x2168}, {0x2A2A, 0x2169}, {0x2A2B, 0x216A},
    {0x2A2C, 0x216B}, {0x2A35, 0x2170}, {0x2A36, 0x2171}, {0x2A37, 0x2172}, {0x2A38, 0x2173}, {0x2A39, 0x2174},
    {0x2A3A, 0x2175}, {0x2A3B, 0x2176}, {0x2A3C, 0x2177}, {0x2A3D, 0x2178}, {0x2A3E, 0x2179}, {0x2A3F, 0x217A},
    {0x2A40, 0x217B}, {0x2A5D, 0x249C}, {0x2A5E, 0x249D}, {0x2A5F, 0x249E}, {0x2A60, 0x249F}, {0x2A61, 0x24A0},
    {0x2A62, 0x24A1}, {0x2A63, 0x24A2}, {0x2A64, 0x24A3}, {0x2A65, 0x24A4}, {0x2A66, 0x24A5}, {0x2A67, 0x24A6},
    {0x2A68, 0x24A7}, {0x2A69, 0x24A8}, {0x2A6A, 0x24A9}, {0x2A6B, 0x24AA}, {0x2A6C, 0x24AB}, {0x2A6D, 0x24AC},
    {0x2A6E, 0x24AD}, {0x2A6F, 0x24AE}, {0x2A70, 0x24AF}, {0x2A71, 0x24B0}, {0x2A72, 0x24B1}, {0x2A73, 0x24B2},
    {0x2A74, 0x24B3}, {0x2A75, 0x24B4}, {0x2A76, 0x24B5}, {0x2B21, 0x339C}, {0x2B22, 0x339F}, {0x2B23, 0x339D},
    {0x2B24, 0x33A0}, {0x2B25, 0x33A4}, {0x2B27, 0x33A1}, {0x2B28, 0x33A5}, {0x2B29, 0x339E}, {0x2B2A, 0x33A2},
    {0x2B2B, 0x338E}, {0x2B2D, 0x338F}, {0x2B2E, 0x33C4}, {0x2B2F, 0x3396}, {0x2B30, 0x3397}, {0x2B31, 0x2113},
    {0x2B32, 0x3398}, {0x2B33, 0x33B3}, {0x2B34, 0x33B2}, {0x2B35, 0x33B1}, {0x2B36, 0x33B0}, {0x2B37, 0x2109},
    {0x2B38, 0x33D4}, {0x2B39, 0x33CB}, {0x2B3A, 0x3390}, {0x2B3B, 0x3385}, {0x2B3C, 0x3386}, {0x2B3D, 0x3387},
    {0x2B7B, 0x2116}, {0x2B7C, 0x33CD}, {0x2B7D, 0x2121}, {0x2C21, 0x2664}, {0x2C22, 0x2667}, {0x2C23, 0x2661},
    {0x2C24, 0x2662}, {0x2C25, 0x2660}, {0x2C26, 0x2663}, {0x2C27, 0x2665}, {0x2C28, 0x2666}, {0x2C35, 0x3020},
    {0x2C36, 0x260E}, {0x2C37, 0x3004}, {0x2C49, 0x261E}, {0x2C4A, 0x261C}, {0x2C4B, 0x261D}, {0x2C4C, 0x261F},
    {0x2C4D, 0x21C6}, {0x2C4E, 0x21C4}, {0x2C4F, 0x21C5}, {0x2C51, 0x21E8}, {0x2C52, 0x21E6}, {0x2C53, 0x21E7},
    {0x2C54, 0x21E9}, {0x2D7E, 0x3299}, {0x2E21, 0x3349}, {0x2E22, 0x3322}, {0x2E23, 0x334D}, {0x2E24, 0x3314},
    {0x2E25, 0x3316}, {0x2E26, 0x3305}, {0x2E27, 0x3333}, {0x2E28, 0x334E}, {0x2E29, 0x3303}, {0x2E2A, 0x3336},
    {0x2E2B, 0x3318}, {0x2E2C, 0x3315}, {0x2E2D, 0x3327}, {0x2E2E, 0x3351}, {0x2E2F, 0x334A}, {0x2E30, 0x3339},
    {0x2E31, 0x3357}, {0x2E32, 0x330D}, {0x2E33, 0x3342}, {0x2E34, 0x3323}, {0x2E35, 0x3326}, {0x2E36, 0x333B},
    {0x2E37, 0x332B}, {0x2E3F, 0x3300}, {0x2E40, 0x331E}, {0x2E41, 0x332A}, {0x2E42, 0x3331}, {0x2E43, 0x3347},
    {0x2E67, 0x337E}, {0x2E68, 0x337D}, {0x2E69, 0x337C}, {0x2E6A, 0x337B}, {0x2E7C, 0x337F}, {0x2F21, 0x222E},
    {0x2F22, 0x221F}, {0x2F23, 0x22BF}, {0x2F35, 0x301D}, {0x2F36, 0x301F}, {0x2F49, 0x3094}, {0x2F4B, 0x30F7},
    {0x2F4C, 0x30F8}, {0x2F4D, 0x30F9}, {0x2F4E, 0x30FA}, {0x7532, 0xFE33}, {0x753D, 0xFE31}, {0x7545, 0xFE30},
    {0x754A, 0xFE35}, {0x754B, 0xFE36}, {0x754C, 0xFE39}, {0x754D, 0xFE3A}, {0x7550, 0xFE37}, {0x7551, 0xFE38},
    {0x7552, 0xFE3F}, {0x7553, 0xFE40}, {0x7554, 0xFE3D}, {0x7555, 0xFE3E}, {0x7556, 0xFE41}, {0x7557, 0xFE42},
    {0x7558, 0xFE43}, {0x7559, 0xFE44}, {0x755A, 0xFE3B}, {0x755B, 0xFE3C}, {0x7C7C, 0x00A6},
};

// The same for JIS X 0212: rows 83 and 84 carry the IBM extension kanji that
// X 0212 lacks (the eucJP-ms layout), and ICU's small roman numerals there
// are not nkf's.
constexpr std::uint16_t kJis0212Fixes[][2] = {
    {0x2243, 0xFFE4},  // nkf's table cell; the character itself comes out as U+00A6
    {0x7321, 0x0000}, {0x7322, 0x0000}, {0x7323, 0x0000}, {0x7324, 0x0000}, {0x7325, 0x0000}, {0x7326, 0x0000},
    {0x7327, 0x0000}, {0x7328, 0x0000}, {0x7329, 0x0000}, {0x732A, 0x0000}, {0x732B, 0x0000}, {0x732C, 0x0000},
    {0x732D, 0x0000}, {0x732E, 0x0000}, {0x732F, 0x0000}, {0x7330, 0x0000}, {0x7331, 0x0000}, {0x7332, 0x0000},
    {0x7333, 0x0000}, {0x7334, 0x0000}, {0x7337, 0x0000}, {0x7373, 0x2170}, {0x7374, 0x2171}, {0x7375, 0x2172},
    {0x7376, 0x2173}, {0x7377, 0x2174}, {0x7378, 0x2175}, {0x7379, 0x2176}, {0x737A, 0x2177}, {0x737B, 0x2178},
    {0x737C, 0x2179}, {0x737D, 0x2160}, {0x737E, 0x2161}, {0x7421, 0x2162}, {0x7422, 0x2163}, {0x7423, 0x2164},
    {0x7424, 0x2165}, {0x7425, 0x2166}, {0x7426, 0x2167}, {0x7427, 0x2168}, {0x7428, 0x2169}, {0x7429, 0xFF07},
    {0x742A, 0xFF02}, {0x742B, 0x3231}, {0x742C, 0x2116}, {0x742D, 0x2121}, {0x742E, 0x70BB}, {0x742F, 0x4EFC},
    {0x7430, 0x50F4}, {0x7431, 0x51EC}, {0x7432, 0x5307}, {0x7433, 0x5324}, {0x7434, 0xFA0E}, {0x7435, 0x548A},
    {0x7436, 0x5759}, {0x7437, 0xFA0F}, {0x7438, 0xFA10}, {0x7439, 0x589E}, {0x743A, 0x5BEC}, {0x743B, 0x5CF5},
    {0x743C, 0x5D53}, {0x743D, 0xFA11}, {0x743E, 0x5FB7}, {0x743F, 0x6085}, {0x7440, 0x6120}, {0x7441, 0x654E},
    {0x7442, 0x663B}, {0x7443, 0x6665}, {0x7444, 0xFA12}, {0x7445, 0xF929}, {0x7446, 0x6801}, {0x7447, 0xFA13},
    {0x7448, 0xFA14}, {0x7449, 0x6A6B}, {0x744A, 0x6AE2}, {0x744B, 0x6DF8}, {0x744C, 0x6DF2}, {0x744D, 0x7028},
    {0x744E, 0xFA15}, {0x744F, 0xFA16}, {0x7450, 0x7501}, {0x7451, 0x7682}, {0x7452, 0x769E}, {0x7453, 0xFA17},
    {0x7454, 0x7930}, {0x7455, 0xFA18}, {0x7456, 0xFA19}, {0x7457, 0xFA1A}, {0x7458, 0xFA1B}, {0x7459, 0x7AE7},
    {0x745A, 0xFA1C}, {0x745B, 0xFA1D}, {0x745C, 0x7DA0}, {0x745D, 0x7DD6}, {0x745E, 0xFA1E}, {0x745F, 0x8362},
    {0x7460, 0xFA1F}, {0x7461, 0x85B0}, {0x7462, 0xFA20}, {0x7463, 0xFA21}, {0x7464, 0x8807}, {0x7465, 0xFA22},
    {0x7466, 0x8B7F}, {0x7467, 0x8CF4}, {0x7468, 0x8D76}, {0x7469, 0xFA23}, {0x746A, 0xFA24}, {0x746B, 0xFA25},
    {0x746C, 0x90DE}, {0x746D, 0xFA26}, {0x746E, 0x9115}, {0x746F, 0xFA27}, {0x7470, 0xFA28}, {0x7471, 0x9592},
    {0x7472, 0xF9DC}, {0x7473, 0xFA29}, {0x7474, 0x973B}, {0x7475, 0x974D}, {0x7476, 0x9751}, {0x7477, 0xFA2A},
    {0x7478, 0xFA2B}, {0x7479, 0xFA2C}, {0x747A, 0x999E}, {0x747B, 0x9AD9}, {0x747C, 0x9B72}, {0x747D, 0xFA2D},
    {0x747E, 0x9ED1},
};

// Shift_JIS codes whose IBM extension route ends in another code point than
// windows-31j gives (NOT SIGN and BROKEN BAR, in both of their places).
constexpr std::uint16_t kSjisFixes[][2] = {
    {0xEEF9, 0x00AC}, {0xEEFA, 0x00A6}, {0xFA54, 0x00AC}, {0xFA55, 0x00A6},
};

constexpr int kRowCells = 94;

struct TNkfTables {
  std::array<std::uint16_t, kRowCells * kRowCells> jis0208{};
  std::array<std::uint16_t, kRowCells * kRowCells> jis0212{};
  // Every Shift_JIS pair that reaches the table step: lead 0x80-0xFF by trail
  // 0x40-0xFF, the unit it gives or 0 for nothing.
  std::array<std::uint16_t, 128 * 192> sjis{};

  std::uint16_t Jis(int c2, int c1) const noexcept {
    const int row = (c2 & 0x7F) - 0x21;
    const int col = (c1 & 0x7F) - 0x21;
    if (row < 0 || row >= kRowCells || col < 0 || col >= kRowCells) return 0;
    return jis0208[row * kRowCells + col];
  }
  std::uint16_t Jis0212(int c2, int c1) const noexcept {
    const int row = (c2 & 0x7F) - 0x21;
    const int col = (c1 & 0x7F) - 0x21;
    if (row < 0 || row >= kRowCells || col < 0 || col >= kRowCells) return 0;
    return jis0212[row * kRowCells + col];
  }
};

struct ConverterCloser {
  void operator()(UConverter* c) const noexcept { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

ConverterPtr OpenStrict(const char* name) {
  UErrorCode err = U_ZERO_ERROR;
  ConverterPtr c(ucnv_open(name, &err));
  if (U_FAILURE(err)) return {};
  ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  return c;
}

// The one BMP unit bytes decode to, 0 when they do not decode to exactly one.
std::uint16_t DecodeOne(UConverter* c, const char* bytes, int n) {
  UChar out[4];
  UErrorCode err = U_ZERO_ERROR;
  ucnv_reset(c);
  const int len = ucnv_toUChars(c, out, 4, bytes, n, &err);
  return (U_SUCCESS(err) && len == 1) ? out[0] : 0;
}

// Shift_JIS to JIS row and cell, nkf's arithmetic including the rows past 94
// that fold back onto rows 85 to 94.
void SjisToJis(int lead, int trail, int& c2, int& c1) {
  c2 = lead + lead - (lead <= 0x9F ? 0xE1 : 0x161);
  if (trail > 0x9E) ++c2;
  c1 = trail < 0x9F ? trail - (trail > 0x7F ? 0x20 : 0x1F) : trail - 0x7E;
  if (c2 >= 0x7F && c2 <= 0x88) c2 -= 0x0A;
}

TNkfTables BuildTables() {
  TNkfTables t;
  ConverterPtr euc = OpenStrict("euc-jp-2007");
  ConverterPtr ms = OpenStrict("windows-31j");
  if (euc) {
    for (int r = 0; r < kRowCells; ++r) {
      for (int c = 0; c < kRowCells; ++c) {
        const char two[2] = {static_cast<char>(0xA1 + r), static_cast<char>(0xA1 + c)};
        const char three[3] = {static_cast<char>(0x8F), static_cast<char>(0xA1 + r), static_cast<char>(0xA1 + c)};
        t.jis0208[r * kRowCells + c] = DecodeOne(euc.get(), two, 2);
        t.jis0212[r * kRowCells + c] = DecodeOne(euc.get(), three, 3);
      }
    }
  }
  for (const auto& f : kJis0208Fixes) t.jis0208[((f[0] >> 8) - 0x21) * kRowCells + (f[0] & 0xFF) - 0x21] = f[1];
  for (const auto& f : kJis0212Fixes) t.jis0212[((f[0] >> 8) - 0x21) * kRowCells + (f[0] & 0xFF) - 0x21] = f[1];

  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    for (int trail = 0x40; trail <= 0xFF; ++trail) {
      std::uint16_t u = 0;
      const bool ibm = lead == 0xED || lead == 0xEE || lead >= 0xFA;
      if (trail > 0xFC) {
        u = 0;
      } else if (lead >= 0xF0 && lead <= 0xF9) {
        // User-defined area straight into the private use area.
        u = trail == 0x7F ? 0 : static_cast<std::uint16_t>(0xE000 + (lead - 0xF0) * 188 + (trail - 0x40 - (trail > 0x7E)));
      } else if (ibm && ms && (u = [&] {
                   const char two[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                   return DecodeOne(ms.get(), two, 2);
                 }()) != 0) {
        for (const auto& f : kSjisFixes)
          if (f[0] == ((lead << 8) | trail)) u = f[1];
      } else if (lead >= 0xFA) {
        u = 0;  // IBM codes outside the extension table give nothing
      } else {
        int c2 = 0, c1 = 0;
        SjisToJis(lead, trail, c2, c1);
        u = t.Jis(c2, c1);
      }
      t.sjis[(lead - 0x80) * 192 + (trail - 0x40)] = u;
    }
  }
  return t;
}

const TNkfTables& Tables() {
  static const TNkfTables tables = BuildTables();
  return tables;
}

// For every BMP character: the one JIS X 0208 cell it comes from, 0 when it
// comes from none, or 0xFFFF when from several cells or from JIS X 0212.
std::vector<std::uint16_t> BuildSoleCells() {
  const TNkfTables& t = Tables();
  std::vector<std::uint16_t> cell(0x10000, 0);
  for (int i = 0; i < kRowCells * kRowCells; ++i) {
    const std::uint16_t u = t.jis0208[static_cast<std::size_t>(i)];
    if (!u) continue;
    const auto here = static_cast<std::uint16_t>((0x21 + i / kRowCells) << 8 | (0x21 + i % kRowCells));
    cell[u] = cell[u] == 0 ? here : 0xFFFF;
  }
  for (const std::uint16_t u : t.jis0212)
    if (u) cell[u] = 0xFFFF;
  return cell;
}

// Half-width katakana 0x21-0x5F (and the empty cell 0x60) as JIS X 0208, for
// the folding to full width.
constexpr std::uint16_t kKanaFull[] = {
    0x2123, 0x2156, 0x2157, 0x2122, 0x2126, 0x2572, 0x2521, 0x2523, 0x2525, 0x2527, 0x2529, 0x2563, 0x2565,
    0x2567, 0x2543, 0x213C, 0x2522, 0x2524, 0x2526, 0x2528, 0x252A, 0x252B, 0x252D, 0x252F, 0x2531, 0x2533,
    0x2535, 0x2537, 0x2539, 0x253B, 0x253D, 0x253F, 0x2541, 0x2544, 0x2546, 0x2548, 0x254A, 0x254B, 0x254C,
    0x254D, 0x254E, 0x254F, 0x2552, 0x2555, 0x2558, 0x255B, 0x255E, 0x255F, 0x2560, 0x2561, 0x2562, 0x2564,
    0x2566, 0x2568, 0x2569, 0x256A, 0x256B, 0x256C, 0x256D, 0x256F, 0x2573, 0x212B, 0x212C, 0x0000,
};

// Plain form of half-width kana c1; 0x21-0x60 are in the table. The folding
// step reads nothing outside it: other cells read as empty.
constexpr int KanaPlain(int c1) { return (c1 >= 0x21 && c1 <= 0x60) ? kKanaFull[c1 - 0x21] : 0; }
// Voiced form (with U+FF9E), 0 when the kana has none.
constexpr int KanaVoiced(int c1) {
  if (c1 == 0x33) return 0x2574;  // u -> vu
  if ((c1 >= 0x36 && c1 <= 0x44) || (c1 >= 0x4A && c1 <= 0x4E)) return KanaPlain(c1) + 1;
  return 0;
}
// Semi-voiced form (with U+FF9F), 0 when the kana has none.
constexpr int KanaSemiVoiced(int c1) { return (c1 >= 0x4A && c1 <= 0x4E) ? KanaPlain(c1) + 2 : 0; }

// UTF-8 input goes through JIS and back: the few code points where that
// changes the character.
constexpr std::uint32_t Utf8RoundTrip(std::uint32_t cp) {
  switch (cp) {
    case 0x2015: return 0x2014;
    case 0x2225: return 0x2016;
    case 0xFF0D: return 0x2212;
    case 0xFFE0: return 0x00A2;
    case 0xFFE1: return 0x00A3;
    case 0xFFE2: return 0x00AC;
    case 0xFFE3: return 0x203E;
    case 0xFFE4: return 0x00A6;
    case 0xFFE5: return 0x00A5;
    default: return cp;
  }
}

// ---------------------------------------------------------------------------
// The converter. Character values follow nkf's: c2 holds the set (0 for a
// single byte, a JIS row, kKana, a kG3 row, or kEof at the end) and c1 the
// cell; a code point passed through is c1 with the kUnicode class bits.

constexpr int kEof = -1;
constexpr int kSP = 0x20;
constexpr int kDEL = 0x7F;
constexpr int kESC = 0x1B;
constexpr int kSO = 0x0E;
constexpr int kSI = 0x0F;
constexpr int kLF = 0x0A;
constexpr int kCR = 0x0D;
constexpr int kTAB = 0x09;
constexpr int kSS2 = 0x8E;

constexpr int kLatin1 = 1;          // G2 designated by ESC . A
constexpr int kAscii = 0;
constexpr int kKana = 0x1013;       // JIS X 0201 katakana
constexpr int kKanji = 0x1168;      // JIS X 0208
constexpr int kSupp = 0x1159;       // JIS X 0212
constexpr int kPlane1 = 0x1233;     // JIS X 0213 plane 1, read as JIS X 0208
constexpr int kPlane2 = 0x1229;     // JIS X 0213 plane 2, read as JIS X 0212
constexpr int kG3 = 0x8F00;         // marks a JIS X 0212 row
constexpr int kUnicode = 0x01000000;
constexpr int kClassMask = static_cast<int>(0xFF000000u);

constexpr bool IsG3(int c2) { return ((static_cast<unsigned>(c2) & 0xFFFF) >> 8) == 0x8F; }

constexpr int Upper(int c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }
constexpr bool IsAlnum(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
constexpr bool IsBlank(int c) { return c == kSP || c == kTAB; }
constexpr int HexValue(int c) {
  return (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : 0;
}
constexpr int Base64Value(int c) {
  int i;
  if (c > '@') i = c < '[' ? c - 'A' : c == '_' ? 63 : c - 'G';
  else if (c > '/') i = c - '0' + '4';
  else if (c == '+' || c == '-') i = 62;
  else i = 63;
  return i & 0x3F;
}

// Encoded-word starts, in nkf's order (the order decides which one a
// mismatch falls over to).
constexpr const char* kMimeStarts[] = {
    "=?EUC-JP?B?",      "=?SHIFT_JIS?B?",   "=?ISO-8859-1?Q?", "=?ISO-8859-1?B?", "=?ISO-2022-JP?B?",
    "=?ISO-2022-JP?B?", "=?ISO-2022-JP?Q?", "=?UTF-8?B?",      "=?UTF-8?Q?",      "=?US-ASCII?Q?",
    nullptr,
};

constexpr unsigned kRingSize = 1024;  // nkf's MIME ring; its wrap-around is visible in broken input
constexpr unsigned kRingMask = kRingSize - 1;

class TNkfDecoder {
 public:
  TNkfDecoder(TNkfInput in, const std::uint8_t* src, std::size_t n, char16_t* dst, std::size_t cap)
      : m_t(Tables()), m_code(in), m_p(src), m_end(src + n), m_dst(dst), m_cap(cap),
        m_eightBit(in != TNkfInput::JIS) {}

  TNkfResult Run();

 private:
  // Input layers: the byte stream with a push-back stack, and the MIME layer
  // that nkf puts in front of it while it decodes an encoded word.
  int StdGet() {
    if (m_backCount) return PopBack();
    return m_p < m_end ? *m_p++ : kEof;
  }
  void StdUnget(int c);
  int PopBack();
  int Get() { return m_mimeSwitched ? MimeGet() : StdGet(); }
  void Unget(int c) {
    if (m_mimeSwitched) Ring(--m_top) = static_cast<std::uint8_t>(c);
    else StdUnget(c);
  }
  std::uint8_t& Ring(unsigned i) { return m_ring[i & kRingMask]; }
  int MimeGetBuf() { return m_mimeBuf ? StdGet() : Ring(m_in++); }
  void MimeUngetBuf(int c) {
    if (m_mimeBuf) StdUnget(c);
    else Ring(--m_in) = static_cast<std::uint8_t>(c);
  }
  int MimeGet();
  int MimeWordEnd(bool base64);
  int MimeBeginStrict();
  int MimeIntegrity(const char* start);

  // Conversion steps.
  int Iconv(int c2, int c1, int c0);
  int IconvEuc(int c2, int c1, int c0);
  int IconvSjis(int c2, int c1);
  int IconvUtf8(int c1, int c2, int c3);
  void Emit(int c2, int c1);     // half-width kana folding, then output
  void FlushKana() { Emit(kEof, 0); }
  void Output(int c2, int c1);   // one character to UTF-16
  void PutCodePoint(std::uint32_t v) {
    if (v <= 0xFFFF) {
      Unit(static_cast<char16_t>(v));
    } else if (v <= 0x10FFFF) {
      Unit(static_cast<char16_t>((v >> 10) + 0xD7C0));
      Unit(static_cast<char16_t>((v & 0x3FF) + 0xDC00));
    }
  }
  void Unit(char16_t u) {
    if (m_n < m_cap) m_dst[m_n] = u;
    ++m_n;
  }
  void SetInputMode(int mode) {
    m_inputMode = mode;
    m_shiftMode = 0;
  }
  bool FastRun();

  const TNkfTables& m_t;
  TNkfInput m_code;
  const std::uint8_t* m_p;
  const std::uint8_t* m_end;
  char16_t* m_dst;
  std::size_t m_cap;
  std::size_t m_n = 0;
  unsigned m_repairs = 0;
  const bool m_eightBit;  // every input but JIS: escapes count only inside MIME words

  // Push-back stack: inline, spilling to the heap only for absurd input.
  static constexpr std::size_t kInlineBack = 32;
  int m_back[kInlineBack];
  std::size_t m_backCount = 0;
  std::vector<int> m_backSpill;

  int m_inputMode = kAscii;
  int m_shiftMode = 0;
  int m_g2 = 0;

  bool m_kanaPending = false;  // a kana waits for a following voiced mark
  int m_kanaPrev = 0;

  bool m_mimeSwitched = false;
  int m_mimeMode = 0;  // 0, 1 (replaying an unfinished word), 'B' or 'Q'
  bool m_mimeBuf = false;  // true: read encoded text from the stream, false: from the ring
  bool m_ringReady = false;
  unsigned m_top = 0, m_last = 0, m_in = 0;
  std::uint8_t m_ring[kRingSize];
};

void TNkfDecoder::StdUnget(int c) {
  if (m_backCount == 256) ++m_repairs;  // nkf gives up (exits) past 256 pushed-back bytes
  if (m_backCount < kInlineBack) {
    m_back[m_backCount++] = c;
  } else {
    m_backSpill.push_back(c);
    ++m_backCount;
  }
}

int TNkfDecoder::PopBack() {
  --m_backCount;
  if (m_backCount >= kInlineBack) {
    const int c = m_backSpill.back();
    m_backSpill.pop_back();
    return c;
  }
  return m_back[m_backCount];
}

void TNkfDecoder::Output(int c2, int c1) {
  if (c2 == kEof) return;
  if (c2 == 0 && (c1 & kClassMask) == kUnicode) {
    PutCodePoint(static_cast<std::uint32_t>(c1 & 0x00FFFFFF));
  } else if (c2 != 0) {
    std::uint16_t v = 0;
    if (c2 == kKana) {
      // Only the cells the folding passes through reach here.
      const int c = c1 & 0x7F;
      v = (c >= 0x21 && c <= 0x5F) ? static_cast<std::uint16_t>(0xFF61 + c - 0x21) : c == 0x7D ? 0x00A9 : c == 0x7E ? 0x2122 : 0;
    } else if (IsG3(c2)) {
      v = (c2 == 0x8F22 && c1 == 0x43) ? 0x00A6 : m_t.Jis0212(c2, c1);
    } else {
      v = m_t.Jis(c2, c1);
    }
    if (v) Unit(v);
  } else if (c1 == kEof) {
    ++m_repairs;  // nkf writes a lone byte here and leaves its output odd-sized
  } else {
    Unit(static_cast<char16_t>(c1 & 0xFF));
  }
}

void TNkfDecoder::Emit(int c2, int c1) {
  // Three kana cells pass through unfolded and leave a waiting kana waiting.
  if (c2 == kKana && (c1 == 0x20 || c1 == 0x7D || c1 == 0x7E)) {
    Output(c2, c1);
    return;
  }
  if (m_kanaPending) {
    if (c2 == kKana) {
      if (c1 == 0x5E) {
        m_kanaPending = false;
        Output(KanaVoiced(m_kanaPrev) >> 8, KanaVoiced(m_kanaPrev) & 0xFF);
        return;
      }
      if (c1 == 0x5F && KanaSemiVoiced(m_kanaPrev)) {
        m_kanaPending = false;
        Output(KanaSemiVoiced(m_kanaPrev) >> 8, KanaSemiVoiced(m_kanaPrev) & 0xFF);
        return;
      }
    }
    m_kanaPending = false;
    Output(KanaPlain(m_kanaPrev) >> 8, KanaPlain(m_kanaPrev) & 0xFF);
  }
  if (c2 == kKana) {
    // nkf indexes its kana tables with any cell; cells past them read as an
    // empty entry here (nkf reads whatever memory follows its table).
    if (c1 > 0x60) ++m_repairs;
    if (KanaVoiced(c1) || KanaSemiVoiced(c1)) {
      m_kanaPending = true;
      m_kanaPrev = c1;
      return;
    }
    const int full = KanaPlain(c1);
    Output(full >> 8, full & 0xFF);
    return;
  }
  if (c2 == kEof) return;
  Output(c2, c1);
}

int TNkfDecoder::IconvEuc(int c2, int c1, int c0) {
  if (c2 == kKana || c2 == kSS2) {
    Emit(kKana, c1 & 0x7F);
  } else if (c2 == 0x8F) {
    if (c0 == 0) return -1;
    if (c1 >= 0xF5 && c1 <= 0xFE && c0 >= 0xA1 && c0 <= 0xFE) {
      // eucJP-ms user-defined area.
      Emit(0, kUnicode | ((c1 - 0xF5) * 94 + c0 - 0xA1 + 0xE3AC));
    } else {
      Emit(kG3 | (c1 & 0x7F), c0 & 0x7F);
    }
  } else if (c2 == kEof || c2 == 0 || c2 < kSP || c2 == kLatin1) {
    Emit(c2, c1);
  } else {
    Emit(c2 & 0x7F, c1 & 0x7F);
  }
  return 0;
}

int TNkfDecoder::IconvSjis(int c2, int c1) {
  if (c2 == kKana || (c2 >= 0xA1 && c2 <= 0xDF)) {
    Emit(c2, c1 & 0x7F);
  } else if (c2 == kEof || c2 == 0 || c2 < kSP) {
    Emit(c2, c1);
  } else if (c2 < 0x80) {
    // A JIS row left over when a MIME word ended between two bytes.
    if (c1 > 0xFC) return 1;
    Emit(c2, c1);
  } else if (c2 <= 0xFF && c1 >= 0x40 && c1 <= 0xFF) {
    // A pair (smaller trails never get here). A trail past 0xFC, and 0x7F
    // in the user-defined area, are dropped before anything is output; every
    // other pair ends a waiting kana even when it has no character.
    if (c1 > 0xFC) return 1;
    if (c1 == 0x7F && c2 >= 0xF0 && c2 <= 0xF9) return 0;
    const std::uint16_t u = m_t.sjis[(c2 - 0x80) * 192 + (c1 - 0x40)];
    if (u) Emit(0, kUnicode | u);
    else FlushKana();
  } else {
    ++m_repairs;
    return 1;
  }
  return 0;
}

int TNkfDecoder::IconvUtf8(int c1, int c2, int c3) {
  // nkf's argument order: lead, second, and the third (or third and fourth
  // packed) byte.
  int c4 = 0;
  if (c3 > 0xFF) {
    c4 = c3 & 0xFF;
    c3 >>= 8;
  }
  if (c1 < 0 || c1 > 0xFF) {
    // the kana set or the end
  } else if (c1 == 0) {
    c3 = 0;
  } else if (c1 < 0x80) {
    ++m_repairs;  // an ISO-8859-1 character from ESC N: nkf indexes its lead table out of range
    return 0;
  } else if ((c1 & 0xC0) == 0x80) {
    return 0;
  } else {
    const bool trail2 = (c2 & 0xC0) == 0x80;
    const bool trail3 = (c3 & 0xC0) == 0x80;
    const bool trail4 = (c4 & 0xC0) == 0x80;
    if (c1 <= 0xC1) return 0;
    if (c1 <= 0xDF) {
      if (c2 < 0x80 || c2 > 0xBF) return 0;
    } else if (c1 <= 0xEF) {
      if (c3 == 0) return -1;
      const int lo = c1 == 0xE0 ? 0xA0 : 0x80;
      const int hi = c1 == 0xED ? 0x9F : 0xBF;
      if (c1 == 0xE0 || c1 == 0xED) {
        if (c2 < lo || c2 > hi || !trail3) return 0;
      } else if (!trail2 || !trail3) {
        return 0;
      }
    } else if (c1 <= 0xF4) {
      if (c3 == 0) return -2;
      const int lo = c1 == 0xF0 ? 0x90 : 0x80;
      const int hi = c1 == 0xF4 ? 0x8F : 0xBF;
      if (c2 < lo || c2 > hi || !trail3 || !trail4) return 0;
    } else {
      return 0;
    }
  }
  if (c1 == 0 || c1 == kEof) {
    Emit(c1, c2);
  } else if ((c1 & 0xF8) == 0xF0) {
    const int cp = ((c1 & 0x0F) << 18) | ((c2 & 0x3F) << 12) | ((c3 & 0x3F) << 6) | (c4 & 0x3F);
    Emit(0, kUnicode | cp);
  } else if (c1 >= 0xC0 && c1 <= 0xEF) {
    const std::uint32_t cp = c1 <= 0xDF ? ((c1 & 0x1F) << 6) | (c2 & 0x3F)
                                        : ((c1 & 0x0F) << 12) | ((c2 & 0x3F) << 6) | (c3 & 0x3F);
    if (cp >= 0xFF61 && cp <= 0xFF9F) Emit(kKana, static_cast<int>(cp - 0xFF61 + 0x21));
    else Emit(0, static_cast<int>(kUnicode | Utf8RoundTrip(cp)));
  } else {
    Emit(c1, c2);  // the kana set passes unchanged
  }
  return 0;
}

int TNkfDecoder::Iconv(int c2, int c1, int c0) {
  switch (m_code) {
    case TNkfInput::ShiftJIS: return IconvSjis(c2, c1);
    case TNkfInput::UTF8: return IconvUtf8(c2, c1, c0);
    default: return IconvEuc(c2, c1, c0);
  }
}

// ---------------------------------------------------------------------------
// MIME encoded words (nkf decodes them by default, strictly: a B word must
// be complete up to its "?=" before decoding starts).

int TNkfDecoder::MimeBeginStrict() {
  if (!m_ringReady) {
    std::memset(m_ring, 0, sizeof m_ring);
    m_ringReady = true;
  }
  m_mimeMode = 0;
  int j = 0;
  const char* p = kMimeStarts[0];
  int r[20];
  r[0] = '=';
  r[1] = '?';
  int c1 = 0;
  int i;
  for (i = 2; static_cast<unsigned char>(p[i]) > kSP; ++i) {
    r[i] = c1 = Get();
    if (c1 == kEof || Upper(c1) != p[i]) {
      // Fall over to a later start with the same prefix and this character.
      const char* q = p;
      while (kMimeStarts[++j]) {
        p = kMimeStarts[j];
        int k;
        for (k = 2; k < i; ++k)
          if (p[k] != q[k]) break;
        if (k == i && Upper(c1) == p[k]) break;
      }
      p = kMimeStarts[j];
      if (p) continue;
      // Not an encoded word: what was read goes out as it came.
      Unget(c1);
      for (j = 0; j < i; ++j) Emit(0, r[j]);
      return c1;
    }
  }
  m_mimeMode = static_cast<unsigned char>(p[i - 2]);
  if (m_mimeMode == 'B') {
    m_mimeBuf = false;
    return MimeIntegrity(p);
  }
  m_mimeSwitched = true;
  m_mimeBuf = true;
  return c1;
}

int TNkfDecoder::MimeIntegrity(const char* start) {
  // Copy the word into the ring up to "?=". Anything else ends the check:
  // the word is then replayed as text, with nkf's own spelling of its start.
  m_in = m_top;
  m_last = m_top;
  while (*start) Ring(m_in++) = static_cast<std::uint8_t>(*start++);
  int d = 0;
  const unsigned q = m_in;
  int c;
  while ((c = Get()) != kEof) {
    if (((m_in - m_top) & kRingMask) == 0) break;  // ring full
    if (c == '=' && d == '?') {
      Ring(m_in++) = static_cast<std::uint8_t>(c);
      m_in = q;
      m_mimeSwitched = true;
      return 1;
    }
    if (!(c == '+' || c == '/' || c == '=' || c == '?' || IsAlnum(c))) break;
    Ring(m_in++) = static_cast<std::uint8_t>(c);
    d = c;
  }
  Ring(m_in++) = static_cast<std::uint8_t>(c);  // the end reads back as byte 0xFF
  m_last = m_in;
  m_mimeMode = 1;
  m_mimeSwitched = true;
  return 1;
}

int TNkfDecoder::MimeWordEnd(bool base64) {
  // After "?=": folded white space up to the next word disappears; any other
  // white space stays.
  int lwsp[8];
  std::vector<int> lwspSpill;
  std::size_t count = 0;
  auto push = [&](int c) {
    if (count < 8) lwsp[count] = c;
    else lwspSpill.push_back(c);
    ++count;
  };
  auto at = [&](std::size_t i) { return i < 8 ? lwsp[i] : lwspSpill[i - 8]; };
  int c1;
  while ((c1 = Get()) != kEof) {
    if (c1 == kLF) {
      if ((c1 = Get()) != kEof && IsBlank(c1)) {
        Unget(kSP);
        continue;
      }
      Unget(c1);
      c1 = kLF;
    } else if (c1 == kCR) {
      if (!base64) {
        if ((c1 = Get()) != kEof && c1 == kLF) {
          if ((c1 = Get()) != kEof && IsBlank(c1)) {
            Unget(kSP);
            continue;
          }
          Unget(c1);
          Unget(kLF);
        } else {
          Unget(c1);
        }
      } else {
        // nkf's B decoder takes the byte after CR for a line feed unseen.
        if ((c1 = Get()) != kEof) {
          if (c1 == kSP) {
            Unget(kSP);
            continue;
          }
          if ((c1 = Get()) != kEof && IsBlank(c1)) {
            Unget(kSP);
            continue;
          }
          Unget(c1);
          Unget(kLF);
        } else {
          Unget(c1);
        }
      }
      c1 = kCR;
    } else if (c1 == kSP || c1 == kTAB) {
      push(c1);
      continue;
    }
    break;
  }
  if (count > 0 && c1 != '=') {
    Unget(c1);
    for (std::size_t k = count - 1; k > 0; --k) Unget(at(k));
    c1 = at(0);
  }
  return c1;
}

int TNkfDecoder::MimeGet() {
  if (m_top != m_last) return Ring(m_top++);
  if (m_mimeMode == 1 || m_mimeMode == 0) {
    m_mimeMode = 0;
    m_mimeSwitched = false;
    return StdGet();
  }
  if (m_mimeMode == 'Q') {
    int c1 = MimeGetBuf();
    if (c1 == kEof) return kEof;
    for (;;) {
      if (c1 == '_') return kSP;
      if (c1 <= kSP || c1 >= kDEL) {
        m_mimeMode = 0;
        return c1;
      }
      if (c1 != '=' && c1 != '?') return c1;
      m_mimeMode = 0;
      const int c2 = MimeGetBuf();
      if (c2 == kEof) return kEof;
      if (c1 == '?' && c2 == '=') {
        m_inputMode = kAscii;
        return MimeWordEnd(false);
      }
      if (c1 == '=' && c2 < kSP) {
        // Soft line break.
        while ((c1 = MimeGetBuf()) <= kSP) {
          if (c1 == kEof) return kEof;
        }
        m_mimeMode = 'Q';
        continue;
      }
      if (c1 == '?') {
        m_mimeMode = 'Q';
        MimeUngetBuf(c2);
        return c1;
      }
      const int c3 = MimeGetBuf();
      if (c3 == kEof) return kEof;
      if (c2 <= kSP) return c2;
      m_mimeMode = 'Q';
      return (HexValue(c2) << 4) + HexValue(c3);
    }
  }
  if (m_mimeMode != 'B') {
    m_mimeMode = 0;
    return MimeGetBuf();
  }

  const int mode = m_mimeMode;
  m_mimeMode = 0;
  int c1;
  unsigned spins = 0;
  while ((c1 = MimeGetBuf()) <= kSP) {
    if (c1 == kEof) return kEof;
    // Reading past a misaligned "?=" walks the ring; nkf never stops when
    // the ring holds nothing but blanks. Leave the word instead.
    if (++spins > kRingSize) {
      ++m_repairs;
      m_inputMode = kAscii;
      m_mimeSwitched = false;
      return StdGet();
    }
  }
  const int c2 = MimeGetBuf();
  if (c2 <= kSP) {
    if (c2 == kEof) return kEof;
    m_inputMode = kAscii;
    return c2;
  }
  if (c1 == '?' && c2 == '=') {
    m_inputMode = kAscii;
    return MimeWordEnd(true);
  }
  const int c3 = MimeGetBuf();
  if (c3 <= kSP) {
    if (c3 == kEof) return kEof;
    m_inputMode = kAscii;
    return c3;
  }
  const int c4 = MimeGetBuf();
  if (c4 <= kSP) {
    if (c4 == kEof) return kEof;
    m_inputMode = kAscii;
    return c4;
  }
  m_mimeMode = mode;
  const int t1 = Base64Value(c1), t2 = Base64Value(c2), t3 = Base64Value(c3), t4 = Base64Value(c4);
  if (c2 == '=') return c1;
  Ring(m_last++) = static_cast<std::uint8_t>(((t1 << 2) & 0xFC) | ((t2 >> 4) & 0x03));
  if (c3 != '=') {
    Ring(m_last++) = static_cast<std::uint8_t>(((t2 << 4) & 0xF0) | ((t3 >> 2) & 0x0F));
    if (c4 != '=') Ring(m_last++) = static_cast<std::uint8_t>(((t3 << 6) & 0xC0) | (t4 & 0x3F));
  }
  return Ring(m_top++);
}

// ---------------------------------------------------------------------------
// The main loop: nkf's, for a fixed input code and UTF-16 output.

TNkfResult TNkfDecoder::Run() {
  // Only a UTF-8 mark is taken for one, and only when reading UTF-8.
  if (m_code == TNkfInput::UTF8 && m_end - m_p >= 3 && m_p[0] == 0xEF && m_p[1] == 0xBB && m_p[2] == 0xBF) m_p += 3;

  int c1 = 0, c2 = 0;
  for (;;) {
    if (c2 == 0 && !m_kanaPending && !m_mimeSwitched && m_backCount == 0 && m_mimeMode == 0 && m_shiftMode == 0)
      FastRun();
    if ((c1 = Get()) == kEof) break;
    if (c2) {
      // Second byte. After an 8-bit first byte a trail below 0x40 drops both.
      if (c2 > kDEL && c1 < 0x40) {
        c2 = 0;
        continue;
      }
    } else if (m_inputMode == kKanji && c1 >= kDEL && c1 < 0x92) {
      c2 = c1;
      continue;
    } else if (c1 > kDEL) {
      if (m_code == TNkfInput::ShiftJIS && c1 >= 0xA0 && c1 <= 0xDF) {
        c2 = kKana;
        c1 &= 0x7F;
      } else {
        c2 = c1;
        continue;
      }
    } else if (c1 > kSP && c1 < kDEL) {
      if (m_shiftMode) {
        if (c1 > 0x5F) continue;  // not a kana cell
        c2 = kKana;
      } else if (m_inputMode == kKanji || m_inputMode == kSupp || m_inputMode == kPlane1 || m_inputMode == kPlane2) {
        c2 = c1;
        continue;
      } else if (c1 == '=' && !m_mimeMode) {
        if ((c1 = Get()) == kEof) {
          Emit(0, '=');
          break;
        }
        if (c1 == '?') {
          if (MimeBeginStrict() == kEof) break;
          continue;
        }
        Emit(0, '=');
        Unget(c1);
        continue;
      }
    } else if (c1 == kSI && (!m_eightBit || m_mimeMode)) {
      m_shiftMode = 0;
      continue;
    } else if (c1 == kSO && (!m_eightBit || m_mimeMode)) {
      m_shiftMode = 1;
      continue;
    } else if (c1 == kESC && (!m_eightBit || m_mimeMode)) {
      // ISO-2022 designations.
      if ((c1 = Get()) == kEof) {
        Emit(0, kESC);
        break;
      }
      if (c1 == '&') {
        if (Get() == kEof) break;
        continue;
      }
      if (c1 == '$') {
        if ((c1 = Get()) == kEof) break;
        if (c1 == '@' || c1 == 'B') {
          SetInputMode(kKanji);
        } else if (c1 == '(') {
          if ((c1 = Get()) == kEof) break;
          if (c1 == '@' || c1 == 'B') {
            SetInputMode(kKanji);
          } else if (c1 == 'D') {
            SetInputMode(kSupp);
          } else if (c1 == 'O' || c1 == 'Q') {
            SetInputMode(kPlane1);
          } else if (c1 == 'P') {
            SetInputMode(kPlane2);
          } else {
            Emit(0, kESC);
            Emit(0, '$');
            Emit(0, '(');
            Emit(0, c1);
          }
        } else {
          Emit(0, kESC);
          Emit(0, '$');
          Emit(0, c1);
        }
        continue;
      }
      if (c1 == '(') {
        if ((c1 = Get()) == kEof) break;
        if (c1 == 'I') {
          SetInputMode(kKana);
          m_shiftMode = 1;
          continue;
        }
        if (c1 == 'B' || c1 == 'J' || c1 == 'H') {
          SetInputMode(kAscii);
          continue;
        }
        Emit(0, kESC);
        Emit(0, '(');
      } else if (c1 == '.') {
        if ((c1 = Get()) == kEof) break;
        if (c1 == 'A') {
          m_g2 = kLatin1;
          continue;
        }
        Emit(0, kESC);
        Emit(0, '.');
      } else if (c1 == 'N') {
        // Single shift 2. Without ISO-8859-1 in G2 nkf sends the next byte
        // and also reads it again.
        c1 = Get();
        if (m_g2 == kLatin1) {
          c2 = kLatin1;
        } else {
          Unget(c1);
          Emit(0, kESC);
        }
      } else {
        Unget(c1);
        Emit(0, kESC);
        continue;
      }
    } else if (c1 == kESC && m_code == TNkfInput::ShiftJIS) {
      // Emoji of Japanese phones: ESC $ and a page letter, then cells.
      if ((c1 = Get()) == kEof) {
        Emit(0, kESC);
        break;
      }
      if (c1 != '$') {
        Unget(c1);
        Emit(0, kESC);
        continue;
      }
      if ((c1 = Get()) == kEof) break;
      int page = -1;
      switch (c1) {
        case 'G': page = 0xE000; break;
        case 'E': page = 0xE100; break;
        case 'F': page = 0xE200; break;
        case 'O': page = 0xE300; break;
        case 'P': page = 0xE400; break;
        case 'Q': page = 0xE500; break;
        default: break;
      }
      if (page < 0) {
        Emit(0, kESC);
        Emit(0, '$');
      } else {
        if ((c1 = Get()) == kEof) break;
        while (c1 >= kSP && c1 <= 'z') {
          Emit(0, kUnicode | (page + c1 - kSP));
          if ((c1 = Get()) == kEof) break;
        }
        continue;  // the byte that ends the run is dropped
      }
    }

    // Send the character.
    switch (m_inputMode) {
      case kAscii: {
        const int r = Iconv(c2, c1, 0);
        if (r == -2) {
          int c3 = Get();
          if (c3 != kEof) {
            const int c4 = Get();
            if (c4 != kEof) Iconv(c2, c1, (c3 << 8) | c4);
          }
        } else if (r == -1) {
          const int c3 = Get();
          if (c3 != kEof) Iconv(c2, c1, c3);
        }
        break;
      }
      case kKanji:
      case kPlane1:
        Emit(c2, c1);
        break;
      case kSupp:
      case kPlane2:
        Emit(kG3 | c2, c1);
        break;
      default:
        Emit(m_inputMode, c1);
        break;
    }
    c2 = 0;
  }
  Iconv(kEof, 0, 0);
  return {m_n, m_repairs};
}

// The common characters of each code without the general machinery: what
// the loop above would do for them when nothing is pending, no MIME word is
// open and no kana shift is on. Stops at the first byte it does not handle.
bool TNkfDecoder::FastRun() {
  const std::uint8_t* p = m_p;
  const std::uint8_t* const end = m_end;
  const std::uint16_t* const jis = m_t.jis0208.data();
  switch (m_code) {
    case TNkfInput::EUCJP:
      if (m_inputMode != kAscii) return false;
      while (p < end) {
        const unsigned b = *p;
        if (b < 0x80) {
          if (b == '=') break;
          Unit(static_cast<char16_t>(b));
          ++p;
        } else if (b >= 0xA1 && b <= 0xFE && p + 1 < end && p[1] >= 0xA1 && p[1] <= 0xFE) {
          if (const std::uint16_t u = jis[(b - 0xA1) * kRowCells + (p[1] - 0xA1)]) Unit(u);
          p += 2;
        } else {
          break;
        }
      }
      break;
    case TNkfInput::JIS:
      while (p < end) {
        const unsigned b = *p;
        if (m_inputMode == kKanji) {
          if (b > kSP && b < kDEL && p + 1 < end && p[1] > kSP && p[1] < kDEL) {
            if (const std::uint16_t u = jis[(b - 0x21) * kRowCells + (p[1] - 0x21)]) Unit(u);
            p += 2;
          } else if (b <= kSP && b != kESC && b != kSO && b != kSI) {
            Unit(static_cast<char16_t>(b));
            ++p;
          } else {
            break;
          }
        } else if (m_inputMode == kAscii) {
          if (b >= 0x80 || b == kESC || b == kSO || b == kSI || b == '=') break;
          Unit(static_cast<char16_t>(b));
          ++p;
        } else {
          break;
        }
      }
      break;
    case TNkfInput::ShiftJIS:
      if (m_inputMode != kAscii) return false;
      while (p < end) {
        const unsigned b = *p;
        if (b < 0x80) {
          if (b == '=' || b == kESC) break;
          Unit(static_cast<char16_t>(b));
          ++p;
        } else if ((b >= 0xA0 && b <= 0xDF) || p + 1 >= end) {
          break;  // kana fold and may wait for a voiced mark
        } else {
          const unsigned t = p[1];
          if (t >= 0x40) {
            if (const std::uint16_t u = m_t.sjis[(b - 0x80) * 192 + (t - 0x40)]) Unit(u);
          }
          p += 2;  // a trail below 0x40 drops the pair
        }
      }
      break;
    case TNkfInput::UTF8:
      if (m_inputMode != kAscii) return false;
      while (p < end) {
        const unsigned b = *p;
        if (b < 0x80) {
          if (b == '=') break;
          Unit(static_cast<char16_t>(b));
          ++p;
        } else if (b >= 0xE1 && b <= 0xEC && p + 2 < end && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
          // The bulk of Japanese text (no half-width kana start with these).
          const std::uint32_t cp = ((b & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
          Unit(static_cast<char16_t>(Utf8RoundTrip(cp)));
          p += 3;
        } else {
          break;
        }
      }
      break;
  }
  const bool moved = p != m_p;
  m_p = p;
  return moved;
}

bool IsLineEnd(std::uint8_t b) { return b == '\r' || b == '\n' || b == 0; }

}  // namespace

TNkfResult NkfConvert(TNkfInput in, const void* src, std::size_t n, char16_t* dst, std::size_t capacity,
                      bool stopAtNul) noexcept {
  const auto* p = static_cast<const std::uint8_t*>(src);
  if (!p) n = 0;
  if (stopAtNul && n > 0) {
    const void* z = std::memchr(p, 0, n);
    if (z) n = static_cast<std::size_t>(static_cast<const std::uint8_t*>(z) - p);
  }
  if (!dst) capacity = 0;
  try {
    TNkfDecoder d(in, p, n, dst, capacity);
    return d.Run();
  } catch (...) {
    // Only the spill of absurd MIME input allocates.
    return {};
  }
}

std::size_t NkfConvert(TNkfInput in, const void* src, std::size_t n, std::u16string& out, bool stopAtNul) {
  out.resize(n + 1);
  TNkfResult r = NkfConvert(in, src, n, out.data(), out.size(), stopAtNul);
  if (r.units > out.size()) {
    out.resize(r.units);
    r = NkfConvert(in, src, n, out.data(), out.size(), stopAtNul);
  }
  out.resize(std::min(r.units, out.size()));
  return out.size();
}

std::uint16_t NkfSoleCell(char16_t c) noexcept {
  // Katakana, kana marks and the full- and half-width forms also come out
  // of half-width kana folding; only ideographs and hiragana are kept.
  const bool kept = (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x3041 && c <= 0x3096);
  if (!kept) return 0;
  static const std::vector<std::uint16_t> cells = BuildSoleCells();
  const std::uint16_t v = cells[c];
  return v == 0xFFFF ? 0 : v;
}

std::size_t NkfConvertLines(TNkfInput in, const void* src, std::size_t n, char16_t* dst, std::size_t capacity,
                            std::vector<std::size_t>* lineStarts) noexcept {
  const auto* p = static_cast<const std::uint8_t*>(src);
  if (!p) n = 0;
  if (!dst) capacity = 0;
  std::size_t total = 0;
  std::size_t i = 0;
  auto put = [&](char16_t u) {
    if (total < capacity) dst[total] = u;
    ++total;
  };
  try {
    if (lineStarts) lineStarts->clear();
    while (i < n) {
      if (lineStarts) lineStarts->push_back(total);
      std::size_t j = i;
      while (j < n && !IsLineEnd(p[j])) ++j;
      if (j > i) {
        const std::size_t room = total < capacity ? capacity - total : 0;
        TNkfDecoder d(in, p + i, j - i, room ? dst + total : nullptr, room);
        total += d.Run().units;
      }
      if (j < n) {
        put(p[j]);
        if (p[j] != '\n' && j + 1 < n && p[j + 1] == '\n') {
          put(u'\n');
          ++j;
        }
        ++j;
      }
      i = j;
    }
  } catch (...) {
  }
  return total;
}

bool TNkf::SetOption(const char* options) {
  m_hasInput = false;
  if (!options) return true;
  std::string_view s(options);
  bool ok = true;
  while (!s.empty()) {
    const std::size_t b = s.find_first_not_of(' ');
    if (b == std::string_view::npos) break;
    s.remove_prefix(b);
    const std::size_t e = std::min(s.find(' '), s.size());
    const std::string_view opt = s.substr(0, e);
    s.remove_prefix(e);
    if (opt == "-S") m_input = TNkfInput::ShiftJIS, m_hasInput = true;
    else if (opt == "-J") m_input = TNkfInput::JIS, m_hasInput = true;
    else if (opt == "-E") m_input = TNkfInput::EUCJP, m_hasInput = true;
    else if (opt == "-W8") m_input = TNkfInput::UTF8, m_hasInput = true;
    else if (opt == "-w16L0") continue;
    else ok = false;
  }
  if (!ok) m_hasInput = false;
  return ok;
}

int TNkf::ConvertW(const char* input, int length, char16_t* output, int capacity) {
  if (!m_hasInput || !input || length <= 0 || !output || capacity <= 0) return 0;
  const TNkfResult r = NkfConvert(m_input, input, static_cast<std::size_t>(length), output,
                                  static_cast<std::size_t>(capacity), true);
  return static_cast<int>(std::min<std::size_t>(r.units, static_cast<std::size_t>(capacity)));
}
