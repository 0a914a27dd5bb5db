#include "prgcommon.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <array>
#include <memory>

namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const noexcept { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// Converters keep state, so each thread has its own.
UConverter* AnsiConverter() {
  thread_local ConverterPtr conv = [] {
    UErrorCode err = U_ZERO_ERROR;
    ConverterPtr c(ucnv_open("windows-31j", &err));
    return U_SUCCESS(err) ? std::move(c) : ConverterPtr();
  }();
  return conv.get();
}

// Substitution callbacks that remember whether they fired.
struct LossFlag {
  bool lost = false;
};

void ToUnicodeLossy(const void* context, UConverterToUnicodeArgs* args, const char* codeUnits, int32_t length,
                    UConverterCallbackReason reason, UErrorCode* err) {
  if (reason <= UCNV_IRREGULAR) static_cast<LossFlag*>(const_cast<void*>(context))->lost = true;
  UCNV_TO_U_CALLBACK_SUBSTITUTE(nullptr, args, codeUnits, length, reason, err);
}

void FromUnicodeLossy(const void* context, UConverterFromUnicodeArgs* args, const UChar* codeUnits, int32_t length,
                      UChar32 codePoint, UConverterCallbackReason reason, UErrorCode* err) {
  if (reason <= UCNV_IRREGULAR) static_cast<LossFlag*>(const_cast<void*>(context))->lost = true;
  UCNV_FROM_U_CALLBACK_SUBSTITUTE(nullptr, args, codeUnits, length, codePoint, reason, err);
}

void SetResult(TConvResult* r, TConvResult v) {
  if (r) *r = v;
}

}  // namespace

__uxstrA WideToAnsi(std::u16string_view text, TConvResult* result) {
  UConverter* conv = AnsiConverter();
  if (!conv) {
    SetResult(result, TConvResult::Failed);
    return {};
  }
  ucnv_reset(conv);
  LossFlag flag;
  UErrorCode err = U_ZERO_ERROR;
  ucnv_setFromUCallBack(conv, FromUnicodeLossy, &flag, nullptr, nullptr, &err);
  __uxstrA out;
  out.resize(text.size() * 2 + 4);  // at most two bytes per unit
  err = U_ZERO_ERROR;
  int32_t n = ucnv_fromUChars(conv, out.data(), static_cast<int32_t>(out.size()), text.data(),
                              static_cast<int32_t>(text.size()), &err);
  if (U_FAILURE(err)) {
    SetResult(result, TConvResult::Failed);
    return {};
  }
  out.resize(static_cast<std::size_t>(n));
  SetResult(result, flag.lost ? TConvResult::Lossy : TConvResult::Complete);
  return out;
}

__uxstrW AnsiToWide(std::string_view bytes, TConvResult* result) {
  UConverter* conv = AnsiConverter();
  if (!conv) {
    SetResult(result, TConvResult::Failed);
    return {};
  }
  ucnv_reset(conv);
  LossFlag flag;
  UErrorCode err = U_ZERO_ERROR;
  ucnv_setToUCallBack(conv, ToUnicodeLossy, &flag, nullptr, nullptr, &err);
  __uxstrW out;
  out.resize(bytes.size() + 2);
  err = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(conv, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                            static_cast<int32_t>(bytes.size()), &err);
  if (U_FAILURE(err)) {
    SetResult(result, TConvResult::Failed);
    return {};
  }
  out.resize(static_cast<std::size_t>(n));
  SetResult(result, flag.lost ? TConvResult::Lossy : TConvResult::Complete);
  return out;
}

__uxstrW AnsiToWide(std::string_view bytes, const std::function<bool()>& stopped) {
  // A line of hundreds of megabytes takes a while: convert a megabyte at a
  // time (the converter keeps a character cut between two pieces) and look
  // for a stop in between.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  if (!stopped || bytes.size() <= kPiece) return AnsiToWide(bytes);
  UConverter* conv = AnsiConverter();
  if (!conv) return {};
  ucnv_reset(conv);
  LossFlag flag;
  UErrorCode err = U_ZERO_ERROR;
  ucnv_setToUCallBack(conv, ToUnicodeLossy, &flag, nullptr, nullptr, &err);
  __uxstrW out;
  const char* src = bytes.data();
  const char* const end = src + bytes.size();
  while (src < end) {
    const char* pieceEnd = static_cast<std::size_t>(end - src) > kPiece ? src + kPiece : end;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(pieceEnd - src) + 4);  // at most a unit per byte, and a flushed rest
    UChar* target = out.data() + at;
    err = U_ZERO_ERROR;
    ucnv_toUnicode(conv, &target, out.data() + out.size(), &src, pieceEnd, nullptr, pieceEnd == end, &err);
    out.resize(static_cast<std::size_t>(target - out.data()));
    if (U_FAILURE(err)) return {};
    if (pieceEnd != end && stopped()) break;
  }
  return out;
}

__uxstrA WideToUtf8(std::u16string_view text, TConvResult* result) {
  __uxstrA out;
  out.resize(text.size() * 3 + 1);
  int32_t n = 0;
  int32_t subs = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &n, text.data(), static_cast<int32_t>(text.size()),
                     0xFFFD, &subs, &err);
  if (U_FAILURE(err)) {
    SetResult(result, TConvResult::Failed);
    return {};
  }
  out.resize(static_cast<std::size_t>(n));
  SetResult(result, subs ? TConvResult::Lossy : TConvResult::Complete);
  return out;
}

__uxstrW Utf8ToWide(std::string_view bytes, TConvResult* result) {
  __uxstrW out;
  out.resize(bytes.size() + 1);
  int32_t n = 0;
  int32_t subs = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &n, bytes.data(),
                       static_cast<int32_t>(bytes.size()), 0xFFFD, &subs, &err);
  if (U_FAILURE(err)) {
    SetResult(result, TConvResult::Failed);
    return {};
  }
  out.resize(static_cast<std::size_t>(n));
  SetResult(result, subs ? TConvResult::Lossy : TConvResult::Complete);
  return out;
}

namespace {

// One case table (128 KiB) per direction, each built at its first use: a
// case-folding search needs the lower one, rarely the upper.
using CaseTable = std::array<char16_t, 65536>;

template <UChar32 (*Map)(UChar32)>
CaseTable BuildCaseTable() {
  CaseTable t{};
  for (uint32_t c = 0; c < 65536; ++c) {
    // A mapping that leaves the BMP cannot be held in one unit: keep the
    // unit; so are surrogates.
    const UChar32 m = (c >= 0xD800 && c <= 0xDFFF) ? static_cast<UChar32>(c) : Map(static_cast<UChar32>(c));
    t[c] = static_cast<char16_t>(m <= 0xFFFF ? m : static_cast<UChar32>(c));
  }
  return t;
}

UChar32 ToLower(UChar32 c) { return u_tolower(c); }
UChar32 ToUpper(UChar32 c) { return u_toupper(c); }

const CaseTable& LowerTable() {
  static const CaseTable table = BuildCaseTable<ToLower>();
  return table;
}

const CaseTable& UpperTable() {
  static const CaseTable table = BuildCaseTable<ToUpper>();
  return table;
}

}  // namespace

std::u16string_view LastPathComponent(std::u16string_view path) noexcept {
  const std::size_t cut = path.rfind(u'/');
  return cut == std::u16string_view::npos ? path : path.substr(cut + 1);
}

int CompareUpperW(std::u16string_view a, std::u16string_view b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t x = CharUpperW(a[i]), y = CharUpperW(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

const char16_t* LowerTableW() noexcept { return LowerTable().data(); }
char16_t CharLowerW(char16_t c) noexcept { return LowerTable()[c]; }
char16_t CharUpperW(char16_t c) noexcept { return UpperTable()[c]; }

namespace {

// Decodes the character at p (not NUL) and advances p; put takes its units.
// False after a character cut off by end, which decodes as U+FFFD and ends
// the line.
template <class Put>
bool DecodeUtf8Char(const std::uint8_t*& p, const std::uint8_t* end, Put put) {
  const std::uint8_t c = *p;
  if (c < 0x80) {
    put(c);
    ++p;
    return true;
  }
  const int n = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (end - p < n) {
    put(u'\uFFFD');
    return false;
  }
  char32_t cp = n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (int i = 1; i < n; ++i) cp = cp << 6 | (p[i] & 0x3F);
  p += n;
  if (cp >= 0x10000 && cp <= 0x10FFFF) {
    cp -= 0x10000;
    put(static_cast<char16_t>(0xD800 + (cp >> 10)));
    put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    put(cp > 0xFFFF ? u'\uFFFD' : static_cast<char16_t>(cp));
  }
  return true;
}

}  // namespace

__uxstrW DecodeUtf8Line(std::string_view bytes) { return DecodeUtf8Line(bytes, nullptr); }

std::size_t DecodeUtf8Units(std::string_view bytes, char16_t* out) noexcept {
  // Every hit line passes here. The two common shapes go first, with what
  // DecodeUtf8Char gives for them: eight ASCII bytes (no NUL) at once, and
  // a three-byte character (kana, kanji) without the general loop.
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  char16_t* const start = out;
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end && *p != 0) {
    const std::uint8_t c = *p;
    if (c < 0x80) {
      while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if (((w | ((w - kOnes) & ~w)) & kHighs) != 0) break;  // a high byte or a NUL
        for (int i = 0; i < 8; ++i) out[i] = p[i];
        p += 8;
        out += 8;
      }
      if (p < end && *p != 0 && *p < 0x80) *out++ = *p++;
      continue;
    }
    if ((c & 0xF0) == 0xE0 && end - p >= 3) {
      *out++ = static_cast<char16_t>((c & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
      p += 3;
      continue;
    }
    if (!DecodeUtf8Char(p, end, [&](char16_t u) { *out++ = u; })) break;
  }
  return static_cast<std::size_t>(out - start);
}

__uxstrW DecodeUtf8Line(std::string_view bytes, const std::function<bool()>& stopped) {
  // Reserved, not filled: the pages past the units written stay untouched.
  __uxstrW out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto* end = p + bytes.size();
  // A line of hundreds of megabytes takes a while: look for a stop between
  // megabytes.
  constexpr std::ptrdiff_t kPoll = std::ptrdiff_t{1} << 20;
  const auto* poll = stopped && end - p > kPoll ? p + kPoll : end;
  while (p < end && *p != 0) {
    if (p >= poll) {
      if (stopped()) break;
      poll = end - p > kPoll ? p + kPoll : end;
    }
    if (!DecodeUtf8Char(p, end, [&](char16_t u) { out.push_back(u); })) break;
  }
  return out;
}

__uxstrW PathFromNative(std::string_view path) {
  __uxstrW out;
  PathFromNative(path, out);
  return out;
}

void PathFromNative(std::string_view path, __uxstrW& out) {
  out.clear();
  out.reserve(path.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(path.data());
  const auto* end = p + path.size();
  while (p < end) {
    const std::uint8_t c = *p;
    int n = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = n > 0 && end - p >= n;
    for (int i = 1; ok && i < n; ++i) {
      ok = (p[i] & 0xC0) == 0x80;
      cp = cp << 6 | (p[i] & 0x3F);
    }
    // Overlong forms and encoded surrogates are not UTF-8 either.
    if (ok && ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
      ok = false;
    if (!ok) {
      out.push_back(static_cast<char16_t>(0xDC00 + c));
      ++p;
      continue;
    }
    p += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
}

std::string PathToNative(std::u16string_view path) {
  std::string out;
  PathToNative(path, out);
  return out;
}

void PathToNative(std::u16string_view path, std::string& out) {
  out.clear();
  out.reserve(path.size() * 3);
  for (std::size_t i = 0; i < path.size();) {
    if (path[i] >= 0xDC80 && path[i] <= 0xDCFF) {  // an escaped byte
      out.push_back(static_cast<char>(path[i++] - 0xDC00));
      continue;
    }
    AppendUtf8(out, NextCodePoint(path, i));
  }
}

std::uint32_t FileTimeStamp(const struct timespec& t) noexcept {
  constexpr std::int64_t kEpochDelta = 11644473600;  // seconds from 1601 to 1970
  const std::int64_t ticks = (static_cast<std::int64_t>(t.tv_sec) + kEpochDelta) * 10000000 + t.tv_nsec / 100;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ticks));
}

__uxstrW U16(std::string_view utf8) { return Utf8ToWide(utf8); }
