#include "engine/Bregonigctrl.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "commonLib/prgcommon.h"
#include "engine/Enginelog.h"
#include "engine/Foldfind.h"

namespace {

// The engine is linked, so "loading" only counts the open objects; the lock
// and count keep the designed open and close rules.
std::mutex g_libLock;
int g_openCount = 0;          // guarded by g_libLock
bool g_available = true;      // guarded by g_libLock

PCRE2_SPTR16 Units(const char16_t* p) { return reinterpret_cast<PCRE2_SPTR16>(p); }

// Constructs under which a whole-buffer search could miss a line that
// matches alone: they see beyond the line (look-around, \A \z \Z \G), cannot
// give back what they took across a line end (atomic groups, possessive
// quantifiers), or change the anchors and line ends (option settings,
// verbs). Scanned textually, so a few harmless spellings (inside a class)
// count as well.
bool IsBufferSafe(std::u16string_view p) {
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    const char16_t c = p[i];
    const char16_t d = p[i + 1];
    if (c == u'\\') {
      if (d == u'A' || d == u'z' || d == u'Z' || d == u'G') return false;
      ++i;  // the escaped unit
      continue;
    }
    if ((c == u'*' || c == u'+' || c == u'?' || c == u'}') && d == u'+') return false;
    if (c == u'(' && d == u'*') return false;
    if (c == u'(' && d == u'?') {
      const char16_t e = i + 2 < p.size() ? p[i + 2] : u'\0';
      const char16_t f = i + 3 < p.size() ? p[i + 3] : u'\0';
      if (e == u':' || e == u'|' || e == u'#' || e == u'\'') continue;
      if ((e == u'<' || (e == u'P' && f == u'<')) && f != u'=' && f != u'!') continue;  // named groups
      return false;
    }
  }
  return true;
}

}  // namespace

struct TBregonig::TCompiled {
  pcre2_code* code = nullptr;
  bool jit = false;
  ~TCompiled() { pcre2_code_free(code); }
};

struct TBregonig::TWork {
  pcre2_match_data* data = nullptr;
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* stack = nullptr;

  explicit TWork(const pcre2_code* code) {
    data = pcre2_match_data_create_from_pattern(code, nullptr);
    context = pcre2_match_context_create(nullptr);
    if (context) {
      pcre2_set_match_limit(context, kMatchLimit);
      pcre2_set_depth_limit(context, kDepthLimit);
      pcre2_set_heap_limit(context, kHeapLimitKiB);
      stack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
      if (stack) pcre2_jit_stack_assign(context, nullptr, stack);
    }
  }
  ~TWork() {
    pcre2_match_data_free(data);
    pcre2_match_context_free(context);
    pcre2_jit_stack_free(stack);
  }
  bool Ok() const { return data && context; }
};

TBregonig::TBregonig() = default;

TBregonig::~TBregonig() { TBregonig::Close(); }

bool TBregonig::Open() {
  if (m_opened) return true;
  std::lock_guard lock(g_libLock);
  if (!g_available) return false;
  m_opened = true;
  ++g_openCount;
  return true;
}

void TBregonig::Close() {
  m_work.reset();
  m_code.reset();
  if (!m_opened) return;
  m_opened = false;
  std::lock_guard lock(g_libLock);
  --g_openCount;
}

void TBregonig::SetLibraryAvailable(bool available) {
  std::lock_guard lock(g_libLock);
  g_available = available;
}

int TBregonig::OpenCount() {
  std::lock_guard lock(g_libLock);
  return g_openCount;
}

bool TBregonig::Compile(std::u16string_view text) {
  m_work.reset();
  m_code.reset();
  m_limitHits = 0;
  m_bufferSafe = false;
  m_errorText.clear();
  m_errorOffset = 0;
  if (!m_opened) return false;

  pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
  if (!cc) return false;
  // Line ends as the line readers split them, for whole-buffer searches.
  pcre2_set_newline(cc, PCRE2_NEWLINE_ANYCRLF);
  std::uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_UCP | PCRE2_MULTILINE;
  if (m_options & rxoIgnoreCase) options |= PCRE2_CASELESS;
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(Units(text.data()), text.size(), options, &error, &offset, cc);
  pcre2_compile_context_free(cc);
  if (!code) {
    PCRE2_UCHAR16 message[256];
    const int n = pcre2_get_error_message(error, message, sizeof message / sizeof message[0]);
    m_errorText.assign(reinterpret_cast<const char16_t*>(message), n > 0 ? static_cast<std::size_t>(n) : 0);
    m_errorOffset = offset;
    return false;
  }

  auto compiled = std::make_shared<TCompiled>();
  compiled->code = code;
  compiled->jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
  auto work = std::make_unique<TWork>(code);
  if (!work->Ok()) return false;
  m_code = std::move(compiled);
  m_work = std::move(work);
  m_bufferSafe = IsBufferSafe(text);
  return true;
}

bool TBregonig::UsesJit() const noexcept { return m_code && m_code->jit; }

TRexpResult TBregonig::Run(const char16_t* subject, std::size_t length, std::size_t from) noexcept {
  if (!m_code || !m_work) return TRexpResult::Error;
  if (from > length) return TRexpResult::NoMatch;
  // A subject needs an address even when it is empty.
  static const char16_t kEmpty[1] = {0};
  if (!subject) subject = kEmpty;
  const int rc = m_code->jit
                     ? pcre2_jit_match(m_code->code, Units(subject), length, from, 0, m_work->data, m_work->context)
                     : pcre2_match(m_code->code, Units(subject), length, from, 0, m_work->data, m_work->context);
  if (rc >= 0) {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(m_work->data);
    m_start = ov[0];
    m_end = ov[1] < ov[0] ? ov[0] : ov[1];
    return TRexpResult::Match;
  }
  if (rc == PCRE2_ERROR_NOMATCH || rc == PCRE2_ERROR_PARTIAL) return TRexpResult::NoMatch;
  if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
      rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    if (m_limitHits++ == 0) EngineLog("RegExp limit: a line is given up (%d)", rc);
    return TRexpResult::Limit;
  }
  return TRexpResult::Error;
}

bool TBregonig::MatchFrom(std::u16string_view text, std::size_t from) {
  return Run(text.data(), text.size(), from) == TRexpResult::Match;
}

TRexpResult TBregonig::Search(const char16_t* subject, std::size_t length, std::size_t from, std::size_t& start,
                              std::size_t& end) noexcept {
  const TRexpResult r = Run(subject, length, from);
  if (r == TRexpResult::Match) {
    start = m_start;
    end = m_end;
  }
  return r;
}

bool TBregonig::GetLastMatch(std::int32_t& length, std::int32_t& start) const {
  start = static_cast<std::int32_t>(m_start);
  length = static_cast<std::int32_t>(m_end - m_start);
  return true;
}

bool TBregonig::MatchGroups(GenericRexp* compiled, std::u16string_view text, TStringList& out) {
  out.Clear();
  auto* rx = compiled ? dynamic_cast<TBregonig*>(compiled) : this;
  if (!rx || rx->Run(text.data(), text.size(), 0) != TRexpResult::Match) return false;
  const std::uint32_t pairs = pcre2_get_ovector_count(rx->m_work->data);
  std::uint32_t groups = 0;
  pcre2_pattern_info(rx->m_code->code, PCRE2_INFO_CAPTURECOUNT, &groups);
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(rx->m_work->data);
  for (std::uint32_t g = 1; g <= groups; ++g) {
    if (g < pairs && ov[2 * g] != PCRE2_UNSET && ov[2 * g + 1] >= ov[2 * g])
      out.Emplace(text.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]));
    else
      out.Emplace();
  }
  return true;
}

std::unique_ptr<GenericRexp> TBregonig::NewInstance() const { return std::make_unique<TBregonig>(); }

std::unique_ptr<GenericRexp> TBregonig::Clone() const {
  auto copy = std::make_unique<TBregonig>();
  copy->SetOptions(m_options);
  copy->m_pattern = m_pattern;
  if (!copy->Open()) return copy;
  if (m_code) {
    // The compiled code is read-only while matching: share it, and give the
    // copy its own match data and JIT stack.
    auto work = std::make_unique<TWork>(m_code->code);
    if (work->Ok()) {
      copy->m_code = m_code;
      copy->m_work = std::move(work);
      copy->m_bufferSafe = m_bufferSafe;
    }
  } else {
    copy->CompileAll();
  }
  return copy;
}

std::unique_ptr<TBregonig> CreateRegExp(std::u16string_view pattern, bool ignoreCase) {
  auto rx = std::make_unique<TBregonig>();
  if (!rx->Open()) {
    EngineLog("RegExp open error");
    return nullptr;
  }
  if (ignoreCase) rx->SetOptions(rx->Options() | rxoIgnoreCase);
  if (!rx->SetPattern(pattern))
    EngineLog("Compile error: %s at %zu", WideToUtf8(rx->CompileErrorText()).c_str(), rx->CompileErrorOffset());
  return rx;
}

__uxstrW RegExpPatternError(std::u16string_view pattern, SearchFlags flags) {
  // As the workers decide: the pattern language and romaji never reach
  // the library as typed, and simple expressions become plain text.
  if (!(flags & sfRegExp) || (flags & (sfSpecial | sfRomaji)) || ReduceRegExp(pattern, flags)) return {};
  TBregonig rx;
  if (!rx.Open()) return {};
  if (flags & sfIgnoreCase) rx.SetOptions(rx.Options() | rxoIgnoreCase);
  if (rx.SetPattern(pattern)) {
    // Folding rewrites the literals; what it gives must compile too.
    if (!(flags & sfFoldMask) || rx.SetPattern(FoldRegExp(pattern, flags))) return {};
    return U16("regular expression error after folding: ") + rx.CompileErrorText();
  }
  __uxstrW text = U16("regular expression error at offset " + std::to_string(rx.CompileErrorOffset()) + ": ");
  return text + rx.CompileErrorText();
}

namespace {

constexpr bool IsRexpMeta(char16_t c) {
  switch (c) {
    case u'\\': case u'[': case u']': case u'-': case u'+': case u'*': case u'?':
    case u'.': case u'^': case u'$': case u'(': case u')': case u'|':
    case u'{': case u'}':  // a{3} is a quantifier, not the text "a{3}"
      return true;
    default:
      return false;
  }
}

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

}  // namespace

std::optional<TReducedRegExp> ReduceRegExp(std::u16string_view p, SearchFlags flags) {
  const std::size_t n = p.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t c = p[i];
    if (c == u'\\' && i + 1 < n) {
      ++i;  // the escaped character is not looked at here
      continue;
    }
    if (!IsRexpMeta(c)) continue;
    if (c == u'^' && i == 0) continue;
    if (c == u'$' && i == n - 1) continue;
    return std::nullopt;
  }
  TReducedRegExp r;
  r.flags = flags & ~sfRegExp;
  std::size_t i = 0;
  std::size_t end = n;
  if (i < end && p[i] == u'^') {
    r.flags |= sfLineStart;
    ++i;
  }
  if (end > i && p[end - 1] == u'$' && !(end >= 2 && p[end - 2] == u'\\')) {
    r.flags |= sfLineEnd;
    --end;
  }
  while (i < end) {
    const char16_t c = p[i];
    if (c != u'\\') {
      r.text.push_back(c);
      ++i;
      continue;
    }
    const char16_t e = i + 1 < end ? p[i + 1] : u'\0';
    if (e == u't') {
      r.text.push_back(u'\t');
      i += 2;
    } else if (e == u'x' && i + 3 < end && HexValue(p[i + 2]) >= 0 && HexValue(p[i + 3]) >= 0) {
      r.text.push_back(static_cast<char16_t>(HexValue(p[i + 2]) * 16 + HexValue(p[i + 3])));
      i += 4;
    } else {
      return std::nullopt;
    }
  }
  return r;
}

namespace {

// Characters no caseless match can give for another character: digits,
// and the CJK symbols, kana and ideographs (not the full-width Latin forms).
bool Caseless(char16_t c) {
  if (c >= u'0' && c <= u'9') return true;
  if (c < 0x3000 || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFD) return false;
  return !((c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A));
}

bool IsAsciiAlnum(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

}  // namespace

namespace {

using TLiterals = std::vector<std::u16string>;

// Position after the class that starts at p[i] ('['), or npos when it does
// not end.
std::size_t SkipClass(std::u16string_view p, std::size_t i) {
  const std::size_t n = p.size();
  std::size_t j = i + 1;
  if (j < n && p[j] == u'^') ++j;
  if (j < n && p[j] == u']') ++j;  // a leading ] is a member
  for (; j < n && p[j] != u']'; ++j) {
    if (p[j] == u'\\') {
      ++j;
    } else if (p[j] == u'[' && j + 1 < n && p[j + 1] == u':') {
      const std::size_t e = p.find(u":]", j + 2);
      if (e == std::u16string_view::npos) return std::u16string_view::npos;
      j = e + 1;
    }
  }
  return j < n ? j + 1 : std::u16string_view::npos;
}

// Position after the group that starts at p[i] ('('), or npos.
std::size_t SkipGroup(std::u16string_view p, std::size_t i) {
  int depth = 0;
  for (std::size_t j = i; j < p.size(); ++j) {
    if (p[j] == u'\\') {
      ++j;
    } else if (p[j] == u'[') {
      const std::size_t e = SkipClass(p, j);
      if (e == std::u16string_view::npos) return e;
      j = e - 1;
    } else if (p[j] == u'(') {
      ++depth;
    } else if (p[j] == u')' && --depth == 0) {
      return j + 1;
    }
  }
  return std::u16string_view::npos;
}

// The shortest member decides how well a set filters; then fewer members.
bool Better(const TLiterals& a, const TLiterals& b) {
  auto shortest = [](const TLiterals& s) {
    std::size_t m = SIZE_MAX;
    for (const auto& x : s) m = std::min(m, x.size());
    return s.empty() ? 0 : m;
  };
  if (shortest(a) != shortest(b)) return shortest(a) > shortest(b);
  return a.size() < b.size();
}

// Literals of p: every match holds one of them; empty when none is known.
// depth bounds the recursion into groups.
TLiterals Literals(std::u16string_view p, bool ignoreCase, int depth) {
  if (depth > 8) return {};
  const std::size_t n = p.size();
  // Alternatives: each must give its own.
  {
    TLiterals all;
    std::size_t start = 0;
    bool split = false;
    for (std::size_t i = 0; i <= n; ++i) {
      if (i < n && p[i] == u'\\') {
        ++i;
        continue;
      }
      if (i < n && p[i] == u'[') {
        const std::size_t e = SkipClass(p, i);
        if (e == std::u16string_view::npos) return {};
        i = e - 1;
        continue;
      }
      if (i < n && p[i] == u'(') {
        const std::size_t e = SkipGroup(p, i);
        if (e == std::u16string_view::npos) return {};
        i = e - 1;
        continue;
      }
      if (i < n && p[i] != u'|') continue;
      if (i == n && !split) break;
      split = true;
      const TLiterals one = Literals(p.substr(start, i - start), ignoreCase, depth + 1);
      if (one.empty()) return {};
      all.insert(all.end(), one.begin(), one.end());
      start = i + 1;
    }
    if (split) return all;
  }
  // One sequence: its best run of literal characters, or the literals of a
  // group it cannot do without.
  TLiterals best;
  std::u16string run;
  auto offer = [&](TLiterals set) {
    if (!set.empty() && (best.empty() || Better(set, best))) best = std::move(set);
  };
  auto endRun = [&] {
    if (!run.empty()) offer({run});
    run.clear();
  };
  auto optional = [&](std::size_t i) {
    return i < n && (p[i] == u'?' || p[i] == u'*' || (p[i] == u'{' && i + 1 < n && (p[i + 1] == u'0' || p[i + 1] == u',')));
  };
  std::size_t i = 0;
  while (i < n) {
    const char16_t c = p[i];
    if (c == u'*' || c == u'?' || c == u'{') {
      // The character before may be absent (or repeated): not required.
      if (!run.empty()) run.pop_back();
      endRun();
      ++i;
      if (c == u'{') {
        const std::size_t e = p.find(u'}', i);
        if (e != std::u16string_view::npos) i = e + 1;
      }
      continue;
    }
    if (c == u'+') {  // the character before stays, once at least
      endRun();
      ++i;
      continue;
    }
    if (c == u'(') {
      endRun();
      const std::size_t e = SkipGroup(p, i);
      if (e == std::u16string_view::npos) return {};
      if (!optional(e)) offer(Literals(p.substr(i + 1, e - i - 2), ignoreCase, depth + 1));
      i = e;
      continue;
    }
    if (c == u')') return {};
    if (c == u'[') {
      endRun();
      i = SkipClass(p, i);
      if (i == std::u16string_view::npos) return {};
      continue;
    }
    if (c == u'.' || c == u'^' || c == u'$') {
      endRun();
      ++i;
      continue;
    }
    char16_t literal = c;
    if (c == u'\\') {
      if (i + 1 >= n) return {};
      const char16_t e = p[i + 1];
      i += 2;
      if (IsAsciiAlnum(e)) {
        // \d, \w, \b, \x.., \p{..} and the like: not one known character.
        endRun();
        if (i < n && p[i] == u'{') {
          const std::size_t close = p.find(u'}', i);
          if (close == std::u16string_view::npos) return {};
          i = close + 1;
        }
        continue;
      }
      literal = e;
    } else {
      ++i;
    }
    if (ignoreCase && !Caseless(literal)) {
      endRun();
      continue;
    }
    run.push_back(literal);
  }
  endRun();
  return best;
}

}  // namespace

std::vector<std::u16string> RequiredLiterals(std::u16string_view p, bool ignoreCase) {
  // Constructs whose effect a simple walk cannot judge: nothing known.
  if (p.find(u"(?") != std::u16string_view::npos || p.find(u"\\Q") != std::u16string_view::npos) return {};
  TLiterals set = Literals(p, ignoreCase, 0);
  std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
  return set;
}
