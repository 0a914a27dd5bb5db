/*
 * Takes a URL apart and encodes texts for a request; paths, queries and form data each follow
 * their own escaping rules. SplitUrl cuts off the scheme, then separates the authority from the
 * tail, and applies length limits to the URL, host, path and query. The encoders work byte by
 * byte, so UTF-16 text has to pass through Utf16ToUtf8 before them. Nothing here keeps state
 * between calls.
 */
#include "Uricode.h"

#include <cstdint>

namespace netreq {
namespace {

constexpr std::size_t kMaxUrl = 2083;
constexpr std::size_t kMaxHost = 255;
constexpr std::size_t kMaxPath = 2047;
constexpr std::size_t kMaxExtra = 255;
constexpr int kErrUnsupportedProtocol = 1;  // CURLE_UNSUPPORTED_PROTOCOL
constexpr int kErrMalformed = 3;            // CURLE_URL_MALFORMAT

// Only s is folded to lower case, so prefix must be given in lower case.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A '%' without two hex digits after it stays as it is: "%4" and "%zz" come out unchanged,
    // while "%40" becomes "@".
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// Tests single characters, not the form of the address. '%' is refused, so a zone suffix such as
// "%eth0" makes the URL malformed.
bool IsIpv6Char(char c) {
  return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' ||
         c == '.';
}

void AppendPercent(std::string& out, unsigned char b, const char* digits) {
  out.push_back('%');
  out.push_back(digits[b >> 4]);
  out.push_back(digits[b & 0xF]);
}

constexpr const char* kUpperHex = "0123456789ABCDEF";
constexpr const char* kLowerHex = "0123456789abcdef";

}  // namespace

int SplitUrl(std::string_view url, UrlParts& out) {
  // Clears the results of an earlier call. After an error out may be partly filled and must not be
  // used.
  out = UrlParts{};
  if (url.size() > kMaxUrl) return kErrMalformed;
  std::string_view rest;
  if (StartsWithNoCase(url, "https://")) {
    out.https = true;
    rest = url.substr(8);
  } else if (StartsWithNoCase(url, "http://")) {
    rest = url.substr(7);
  } else {
    return url.find("://") == std::string_view::npos ? kErrMalformed : kErrUnsupportedProtocol;
  }
  std::size_t authEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authEnd);
  std::string_view tail = authEnd == std::string_view::npos ? std::string_view() : rest.substr(authEnd);

  // The last '@' divides, so one left unescaped in a password stays part of it. The split at ':'
  // comes before decoding: "u:p%3Aq@h" gives user "u" and password "p:q".
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    std::size_t colon = userinfo.find(':');
    out.hasUser = true;
    out.user = PercentDecode(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) out.password = PercentDecode(userinfo.substr(colon + 1));
  }

  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    // A close below 2 means empty brackets. For "[::1]:8080" close is 4, the host becomes "[::1]"
    // and ":8080" is left for the port.
    if (close == std::string_view::npos || close < 2) return kErrMalformed;
    for (char c : authority.substr(1, close - 1))
      if (!IsIpv6Char(c)) return kErrMalformed;
    out.host = std::string(authority.substr(0, close + 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return kErrMalformed;
      portText = after.substr(1);
    }
  } else {
    std::size_t colon = authority.find(':');
    std::string_view host = authority.substr(0, colon);
    if (host.empty()) return kErrMalformed;
    for (char c : host)
      if (!IsHostChar(c)) return kErrMalformed;
    out.host = std::string(host);
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
  }
  if (out.host.size() > kMaxHost) return kErrMalformed;

  out.port = out.https ? 443 : 80;
  if (!portText.empty()) {
    // At most five digits keep the value at 99999 or below, so int cannot overflow before the
    // range test.
    if (portText.size() > 5) return kErrMalformed;
    int port = 0;
    for (char c : portText) {
      if (c < '0' || c > '9') return kErrMalformed;
      port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return kErrMalformed;
    out.port = port;
  }

  // The fragment goes first, so a '?' inside it is not taken for a query: "/a#b?c" leaves path
  // "/a" and no query.
  std::size_t hash = tail.find('#');
  if (hash != std::string_view::npos) tail = tail.substr(0, hash);
  std::size_t question = tail.find('?');
  std::string_view path = tail.substr(0, question);
  if (question != std::string_view::npos) out.query = std::string(tail.substr(question));
  out.path = path.empty() ? std::string("/") : std::string(path);
  if (out.path.size() > kMaxPath || out.query.size() > kMaxExtra) return kErrMalformed;
  return 0;
}

// '%' is escaped too, so the path must not be encoded already: "%20" would become "%2520". '?' and
// '#' pass through.
std::string EncodePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    auto b = static_cast<unsigned char>(ch);
    bool escape = b < 0x20 || b > 0x7E;
    switch (b) {
      case ' ': case '"': case '%': case '(': case ')': case '<': case '>': case '[':
      case '\\': case ']': case '^': case '`': case '{': case '|': case '}':
        escape = true;
        break;
      default:
        break;
    }
    if (escape)
      AppendPercent(out, b, kUpperHex);
    else
      out.push_back(ch);
  }
  return out;
}

// Unlike EncodePath this leaves '%' alone, so escapes already in the query survive: "a b%26"
// becomes "a%20b%26".
std::string EscapeQuery(std::string_view query) {
  std::string out;
  out.reserve(query.size());
  for (char ch : query) {
    auto b = static_cast<unsigned char>(ch);
    if (b <= 0x20 || b >= 0x7F || b == '#')
      AppendPercent(out, b, kUpperHex);
    else
      out.push_back(ch);
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        ++i;
      } else {
        continue;  // unpaired high surrogate
      }
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      continue;  // unpaired low surrogate
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string Utf16ToUtf8(const char16_t* text) {
  return text ? Utf16ToUtf8(std::u16string_view(text)) : std::string();
}

std::size_t WriteUriText(char* dst, std::string_view text, bool encode, bool stripCR) {
  std::size_t n = 0;
  for (char ch : text) {
    auto b = static_cast<unsigned char>(ch);
    // The CR test comes before the encoding, so "a b\r\n" becomes "a+b%0a" with stripCR and
    // "a+b%0d%0a" without it.
    if (b == '\r' && stripCR) continue;
    if (!encode || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
        b == '_') {
      dst[n++] = ch;
    } else if (b == ' ') {
      dst[n++] = '+';
    } else {
      dst[n++] = '%';
      dst[n++] = kLowerHex[b >> 4];
      dst[n++] = kLowerHex[b & 0xF];
    }
  }
  return n;
}

}  // namespace netreq
