#include "app/Exptemp.h"

#include <cstdio>
#include <string>

#include "app/Cmdlineparser.h"
#include "commonLib/prgcommon.h"

namespace {

constexpr int kMaxNesting = 64;      // constructs inside constructs
// Characters scanned for one template. A malformed construct is copied and
// what follows it scanned again, so nested broken constructs cost time that
// doubles with each level; past this the template fails instead.
constexpr std::size_t kMaxWork = std::size_t{32} << 20;
constexpr int kMaxExprDepth = 256;   // parentheses and unary operators
constexpr std::size_t npos = std::u16string_view::npos;

std::int32_t Wrap(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

void AppendDecimal(std::u16string& out, std::int64_t v) {
  const std::string digits = std::to_string(v);
  out.append(digits.begin(), digits.end());
}

// ---- expressions ----------------------------------------------------------------------

class TExprParser {
 public:
  explicit TExprParser(std::u16string_view s) : m_s(s) {}

  bool Run(std::int32_t& value) {
    std::int64_t v = 0;
    if (!Or(v)) return false;
    Blanks();
    if (m_i != m_s.size()) return false;
    value = Wrap(v);
    return true;
  }

 private:
  void Blanks() {
    while (m_i < m_s.size() && (m_s[m_i] == u' ' || m_s[m_i] == u'\t')) ++m_i;
  }
  bool Take(std::u16string_view op) {
    Blanks();
    if (m_s.substr(m_i, op.size()) != op) return false;
    m_i += op.size();
    return true;
  }
  bool Or(std::int64_t& v) {
    if (!And(v)) return false;
    while (Take(u"||")) {
      std::int64_t r = 0;
      if (!And(r)) return false;
      v = (v != 0 || r != 0) ? 1 : 0;
    }
    return true;
  }
  bool And(std::int64_t& v) {
    if (!Equality(v)) return false;
    while (Take(u"&&")) {
      std::int64_t r = 0;
      if (!Equality(r)) return false;
      v = (v != 0 && r != 0) ? 1 : 0;
    }
    return true;
  }
  bool Equality(std::int64_t& v) {
    if (!Relation(v)) return false;
    for (;;) {
      const bool eq = Take(u"==");
      if (!eq && !Take(u"!=")) return true;
      std::int64_t r = 0;
      if (!Relation(r)) return false;
      v = ((v == r) == eq) ? 1 : 0;
    }
  }
  bool Relation(std::int64_t& v) {
    if (!Additive(v)) return false;
    for (;;) {
      int op;
      if (Take(u"<=")) op = 0;
      else if (Take(u">=")) op = 1;
      else if (Take(u"<")) op = 2;
      else if (Take(u">")) op = 3;
      else return true;
      std::int64_t r = 0;
      if (!Additive(r)) return false;
      const bool t = op == 0 ? v <= r : op == 1 ? v >= r : op == 2 ? v < r : v > r;
      v = t ? 1 : 0;
    }
  }
  bool Additive(std::int64_t& v) {
    if (!Multiplicative(v)) return false;
    for (;;) {
      const bool plus = Take(u"+");
      if (!plus && !Take(u"-")) return true;
      std::int64_t r = 0;
      if (!Multiplicative(r)) return false;
      v = Wrap(plus ? v + r : v - r);
    }
  }
  bool Multiplicative(std::int64_t& v) {
    if (!Unary(v)) return false;
    for (;;) {
      int op;
      if (Take(u"*")) op = 0;
      else if (Take(u"/")) op = 1;
      else if (Take(u"%")) op = 2;
      else return true;
      std::int64_t r = 0;
      if (!Unary(r)) return false;
      if (op != 0 && r == 0) return false;
      v = Wrap(op == 0 ? v * r : op == 1 ? v / r : v % r);
    }
  }
  bool Unary(std::int64_t& v) {
    if (++m_depth > kMaxExprDepth) return false;
    bool ok;
    if (Take(u"-")) {
      ok = Unary(v);
      v = Wrap(-v);
    } else if (Take(u"+")) {
      ok = Unary(v);
    } else if (Take(u"!")) {
      ok = Unary(v);
      v = v == 0 ? 1 : 0;
    } else {
      ok = Primary(v);
    }
    --m_depth;
    return ok;
  }
  bool Primary(std::int64_t& v) {
    Blanks();
    if (Take(u"(")) return Or(v) && Take(u")");
    const std::size_t start = m_i;
    std::uint32_t n = 0;
    while (m_i < m_s.size() && m_s[m_i] >= u'0' && m_s[m_i] <= u'9') n = n * 10 + (m_s[m_i++] - u'0');
    v = static_cast<std::int32_t>(n);
    return m_i > start;
  }

  std::u16string_view m_s;
  std::size_t m_i = 0;
  int m_depth = 0;
};

// ---- "&F" formats ----------------------------------------------------------------------

// Formats value with a printf-style format that holds exactly one integer
// conversion (flags, a width of up to three digits, then d, i, u, x or X)
// besides literal text and "%%". False for anything else, so that no text
// from a template ever reaches printf as a format of its own.
bool FormatInteger(std::u16string_view format, std::int32_t value, std::u16string& out) {
  std::u16string text;
  bool converted = false;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != u'%') {
      text += format[i];
      continue;
    }
    if (++i >= format.size()) return false;
    if (format[i] == u'%') {
      text += u'%';
      continue;
    }
    if (converted) return false;
    std::string conversion = "%";
    bool alternate = false;
    for (; i < format.size(); ++i) {
      const char16_t f = format[i];
      if (f != u'-' && f != u'+' && f != u' ' && f != u'#' && f != u'0') break;
      if (conversion.find(static_cast<char>(f)) != std::string::npos) continue;
      alternate = alternate || f == u'#';
      conversion += static_cast<char>(f);
    }
    std::size_t digits = 0;
    for (; i < format.size() && format[i] >= u'0' && format[i] <= u'9'; ++i, ++digits)
      conversion += static_cast<char>(format[i]);
    if (digits > 3 || i >= format.size()) return false;
    const char16_t conv = format[i];
    char buf[1100];
    if (conv == u'd' || conv == u'i') {
      if (alternate) return false;  // "#" has no meaning for signed conversions
      conversion += 'd';
      std::snprintf(buf, sizeof buf, conversion.c_str(), static_cast<int>(value));
    } else if (conv == u'u' || conv == u'x' || conv == u'X') {
      if (alternate && conv == u'u') return false;
      conversion += static_cast<char>(conv);
      std::snprintf(buf, sizeof buf, conversion.c_str(), static_cast<unsigned>(value));
    } else {
      return false;
    }
    text.append(buf, buf + std::char_traits<char>::length(buf));
    converted = true;
  }
  if (!converted) return false;
  out += text;
  return true;
}

// ---- "&E" ------------------------------------------------------------------------------

bool UrlSafe(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' ||
         c == u'.' || c == u'_' || c == u'~';
}

void PercentByte(std::u16string& out, unsigned b) {
  static const char16_t hex[] = u"0123456789ABCDEF";
  out += u'%';
  out += hex[(b >> 4) & 0xF];
  out += hex[b & 0xF];
}

// Unreserved characters (RFC 3986) stay; a unit up to 0xFF becomes one
// "%XX"; a character beyond (no two digits can hold it) becomes the "%XX"
// of its UTF-8 bytes.
void PercentEncode(std::u16string_view text, std::u16string& out) {
  for (std::size_t i = 0; i < text.size();) {
    const char16_t c = text[i];
    if (UrlSafe(c)) {
      out += c;
      ++i;
    } else if (c <= 0xFF) {
      PercentByte(out, c);
      ++i;
    } else {
      std::size_t j = i;
      while (j < text.size() && text[j] > 0xFF) ++j;
      for (unsigned char b : WideToUtf8(text.substr(i, j - i))) PercentByte(out, b);
      i = j;
    }
  }
}

// ---- the expander ----------------------------------------------------------------------

class TExpander {
 public:
  explicit TExpander(ExpTempParam& p) : m_p(p) {}

  void Run() { Expand(m_p.templ, m_out, 0); }
  std::u16string& Output() noexcept { return m_out; }
  bool Exhausted() const noexcept { return m_work > kMaxWork || m_overflow; }

 private:
  // Whether add more units still fit into out; past the cap the whole
  // expansion fails (a cut command line must never run).
  bool Fits(const std::u16string& out, std::size_t add) {
    if (out.size() + add > kMaxTemplateOutput) m_overflow = true;
    return !m_overflow;
  }

  void Newline(std::u16string& out) const {
    if (m_p.newline == u'\r') out += u"\r\n";
    else out += m_p.newline;
  }

  // The index of the closer that ends an argument starting at from; inner
  // "(" and "{" nest, escaped characters do not count.
  std::size_t FindClose(std::u16string_view t, std::size_t from, char16_t closer) {
    int depth = 0;
    for (std::size_t i = from; i < t.size(); ++i) {
      if (++m_work > kMaxWork) return npos;
      const char16_t c = t[i];
      if (m_p.escape && c == u'\\') {
        ++i;
        continue;
      }
      if (c == u'(' || c == u'{') {
        ++depth;
      } else if (c == u')' || c == u'}') {
        if (depth == 0) {
          if (c == closer) return i;
        } else {
          --depth;
        }
      }
    }
    return npos;
  }
  // The first comma of an argument outside nested brackets.
  std::size_t FindComma(std::u16string_view a) const {
    int depth = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const char16_t c = a[i];
      if (m_p.escape && c == u'\\') {
        ++i;
        continue;
      }
      if (c == u'(' || c == u'{') ++depth;
      else if ((c == u')' || c == u'}') && depth > 0) --depth;
      else if (c == u',' && depth == 0) return i;
    }
    return npos;
  }

  std::u16string Sub(std::u16string_view t, int level) {
    std::u16string s;
    Expand(t, s, level);
    return s;
  }

  // The argument in brackets at t[open]; false when there is none.
  bool Argument(std::u16string_view t, std::size_t open, char16_t opener, std::u16string_view& arg,
                std::size_t& end) {
    if (open >= t.size() || t[open] != opener) return false;
    const std::size_t close = FindClose(t, open + 1, opener == u'(' ? u')' : u'}');
    if (close == npos) return false;
    arg = t.substr(open + 1, close - open - 1);
    end = close + 1;
    return true;
  }

  // Whether t[at] starts a construct that opens its argument bracket.
  static bool OpensArgument(std::u16string_view t, std::size_t at) {
    if (at + 2 >= t.size()) return false;
    switch (t[at + 1]) {
      case u'V': case u'F': case u'?': case u'E': case u'C': case u'N': return t[at + 2] == u'(';
      case u'u': return at + 3 < t.size() && TemplateVariableIndex(t[at + 2]) >= 0 && t[at + 3] == u'(';
      default: return false;
    }
  }

  // One "&" construct at t[at] (the "&"); the index after it, or npos when
  // it is malformed.
  std::size_t Construct(std::u16string_view t, std::size_t at, std::u16string& out, int level) {
    if (level >= kMaxNesting || Exhausted()) return npos;
    const char16_t kind = t[at + 1];
    std::u16string_view arg;
    std::size_t end = 0;
    std::int32_t v = 0;
    switch (kind) {
      case u'V':
        if (!Argument(t, at + 2, u'(', arg, end) || !EvaluateExpression(Sub(arg, level + 1), v)) return npos;
        m_p.value = v;
        AppendDecimal(out, v);
        return end;
      case u'u': {
        const int var = at + 2 < t.size() ? TemplateVariableIndex(t[at + 2]) : -1;
        if (var < 0 || !Argument(t, at + 3, u'(', arg, end) || !EvaluateExpression(Sub(arg, level + 1), v))
          return npos;
        m_p.vars[static_cast<std::size_t>(var)] = v;
        return end;
      }
      case u'F': {
        if (!Argument(t, at + 2, u'(', arg, end)) return npos;
        const std::size_t comma = FindComma(arg);
        if (comma == npos || !EvaluateExpression(Sub(arg.substr(comma + 1), level + 1), v)) return npos;
        if (!FormatInteger(Sub(arg.substr(0, comma), level + 1), v, out)) return npos;
        return end;
      }
      case u'?': {
        std::u16string_view thenPart, elsePart;
        if (!Argument(t, at + 2, u'(', arg, end) || !Argument(t, end, u'{', thenPart, end)) return npos;
        bool hasElse = false;
        if (end + 1 < t.size() && t[end] == u'?' && t[end + 1] == u'{') {
          std::size_t elseEnd = 0;
          if (Argument(t, end + 1, u'{', elsePart, elseEnd)) {
            hasElse = true;
            end = elseEnd;
          }
        }
        if (!EvaluateExpression(Sub(arg, level + 1), v)) return npos;
        m_p.value = v;
        if (v != 0) Expand(thenPart, out, level + 1);
        else if (hasElse) Expand(elsePart, out, level + 1);
        return end;
      }
      case u'E': {
        if (!Argument(t, at + 2, u'(', arg, end)) return npos;
        ++m_rawDepth;
        const std::u16string text = Sub(arg, level + 1);
        --m_rawDepth;
        PercentEncode(text, out);
        return end;
      }
      case u'C': {
        if (!Argument(t, at + 2, u'(', arg, end)) return npos;
        const std::size_t comma = FindComma(arg);
        if (comma == npos) return npos;
        std::u16string code = Sub(arg.substr(0, comma), level + 1);
        for (char16_t& c : code) c = static_cast<char16_t>(AsciiLower(c < 0x80 ? static_cast<std::uint8_t>(c) : 0));
        const std::u16string text = Sub(arg.substr(comma + 1), level + 1);
        if (code == u"utf8" || code == u"utf-8") {
          for (unsigned char b : WideToUtf8(text)) out += static_cast<char16_t>(b);
        } else {
          out += text;
        }
        return end;
      }
      case u'N': {
        if (!Argument(t, at + 2, u'(', arg, end)) return npos;
        const std::size_t comma = FindComma(arg);
        const std::u16string text = Sub(comma == npos ? arg : arg.substr(0, comma), level + 1);
        const std::u16string replacement = comma == npos ? u"\\n" : Sub(arg.substr(comma + 1), level + 1);
        // Every line break may add a whole replacement: the cap is checked
        // for each, or nested constructs multiply the text into gigabytes.
        for (char16_t c : text) {
          if (c == u'\r') continue;
          if (!Fits(out, c == u'\n' ? replacement.size() : 1)) return end;
          if (c == u'\n') out += replacement;
          else out += c;
        }
        return end;
      }
      default:
        return npos;
    }
  }

  // Whether the text written so far ends inside a quoted stretch, by the
  // rules that split the command line (a backslash run before a quote
  // escapes it when odd).
  static bool InsideQuotes(std::u16string_view out) {
    bool quoted = false;
    std::size_t run = 0;
    for (char16_t c : out) {
      if (c == u'\\') {
        ++run;
        continue;
      }
      if (c == u'"' && run % 2 == 0) quoted = !quoted;
      run = 0;
    }
    return quoted;
  }

  // text as a stretch of the argument where it stands: quoted, or, inside a
  // quoted stretch, with that closed before and reopened after it.
  void InsertQuoted(std::u16string& out, std::u16string_view text) const {
    const bool inside = InsideQuotes(out);
    if (inside) out += u'"';
    out += QuoteCommandArgument(text);
    if (inside) out += u'"';
  }

  void InsertText(std::u16string& out, const __uxstrW& text) const {
    if (m_p.commandLine && m_rawDepth == 0) InsertQuoted(out, text);
    else out += text;
  }

  void Dollar(char16_t kind, std::u16string& out) const {
    switch (kind) {
      case u'f': {
        // One argument whatever the name holds; a name that would read as
        // an option is made a path.
        const bool dash = !m_p.file.empty() && m_p.file[0] == u'-';
        const __uxstrW file = dash ? __uxstrW(u"./" + m_p.file) : m_p.file;
        if (m_p.commandLine && m_rawDepth == 0) InsertQuoted(out, file);
        else out += QuoteCommandArgument(file);
        break;
      }
      case u'l': AppendDecimal(out, static_cast<std::int64_t>(m_p.line) + 1); break;
      case u'c': AppendDecimal(out, static_cast<std::int64_t>(m_p.column) + 1); break;
      case u'p': InsertText(out, m_p.pattern); break;
      case u'w': InsertText(out, m_p.word); break;
      case u'n': AppendDecimal(out, m_p.number); break;
      case u'V': AppendDecimal(out, m_p.value); break;
      case u'$': out += u'$'; break;
      default:
        out += u'$';
        out += kind;
    }
  }

  void Expand(std::u16string_view t, std::u16string& out, int level) {
    const std::size_t n = t.size();
    std::size_t i = 0;
    while (i < n) {
      if (++m_work > kMaxWork) return;
      const char16_t c = t[i];
      if (c == u'$' && i + 1 < n) {
        const char16_t kind = t[i + 1];
        if (kind == u'u') {
          const int var = i + 2 < n ? TemplateVariableIndex(t[i + 2]) : -1;
          if (var >= 0) {
            AppendDecimal(out, m_p.vars[static_cast<std::size_t>(var)]);
            i += 3;
          } else {
            out += u"$u";
            i += 2;
          }
          continue;
        }
        Dollar(kind, out);
        i += 2;
      } else if (c == u'&' && i + 1 < n) {
        const std::size_t next = Construct(t, i, out, level);
        if (next == npos) {
          if (OpensArgument(t, i)) ++m_p.malformed;
          out += t.substr(i, 2);
          i += 2;
        } else {
          i = next;
        }
      } else if (m_p.escape && c == u'\\' && i + 1 < n) {
        const char16_t e = t[i + 1];
        if (e == u'n') Newline(out);
        else if (e == u'r') out += u'\r';
        else if (e == u't') out += u'\t';
        else out += e;
        i += 2;
      } else if (m_p.escape && (c == u'\r' || c == u'\n')) {
        Newline(out);
        i += (c == u'\r' && i + 1 < n && t[i + 1] == u'\n') ? 2 : 1;
      } else {
        out += c;
        ++i;
      }
      if (!Fits(out, 0)) return;
    }
  }

  ExpTempParam& m_p;
  std::u16string m_out;
  std::size_t m_work = 0;
  bool m_overflow = false;  // some text passed kMaxTemplateOutput
  int m_rawDepth = 0;  // inside &E: texts go in as they are
};

}  // namespace

int TemplateVariableIndex(char16_t c) noexcept {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'Z') return 10 + (c - u'A');
  if (c >= u'a' && c <= u'z') return 36 + (c - u'a');
  return -1;
}

bool EvaluateExpression(std::u16string_view expr, std::int32_t& value) { return TExprParser(expr).Run(value); }

std::optional<__uxstrW> ExpandTemplate(ExpTempParam& param) {
  if (param.capacity == 0) param.capacity = ExpTempParam::kInitialCapacity;
  TExpander x(param);
  x.Run();
  std::u16string& out = x.Output();
  if (x.Exhausted() || out.size() > kMaxTemplateOutput) return std::nullopt;
  // A fixed buffer would start over, enlarged by the missing amount rounded
  // up to the step. A second pass would give the same text (a pass changes
  // nothing but the variables, set here once), so only the size follows.
  if (out.size() > param.capacity) {
    const std::size_t missing = out.size() - param.capacity;
    param.capacity += (missing + ExpTempParam::kGrowStep - 1) / ExpTempParam::kGrowStep * ExpTempParam::kGrowStep;
  }
  return __uxstrW(std::move(out));
}
