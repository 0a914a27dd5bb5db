// URL splitting and the byte encodings of request targets and form texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace netreq {

struct UrlParts {
  bool https = false;
  bool hasUser = false;
  std::string user;      // percent-decoded
  std::string password;  // percent-decoded
  std::string host;      // as written; IPv6 literals keep their brackets
  int port = 0;          // the URL's port, else 80 or 443
  std::string path;      // "/" when the URL has none
  std::string query;     // the URL's own query with its leading "?", fragment dropped
};

// Splits an http or https URL. Returns 0, or a libcurl error number: 1 for
// another scheme, 3 for a malformed or overlong URL.
int SplitUrl(std::string_view url, UrlParts& out);

// Path bytes below 0x20 or above 0x7E and space " % ( ) < > [ \ ] ^ ` { | }
// become "%" and two upper-case hex digits.
std::string EncodePath(std::string_view path);

// Keeps a query text as given except for the bytes no request line may carry
// (controls, space, DEL, bytes above 0x7E, "#"), which become %XX.
std::string EscapeQuery(std::string_view query);

// UTF-16 to UTF-8; surrogate pairs combined, unpaired surrogates dropped.
std::string Utf16ToUtf8(const char16_t* text);
std::string Utf16ToUtf8(std::u16string_view text);

// Form encoding of MakeURI: letters, digits and "_" as they are, space as "+",
// CR dropped when stripCR, every other byte as "%" and two lower-case digits.
// Without encode the text is copied, CRs dropped when stripCR.
// Writes at most text.size() * 3 bytes (encode) or text.size() bytes to dst and
// returns how many it wrote; no terminating zero.
std::size_t WriteUriText(char* dst, std::string_view text, bool encode, bool stripCR);

}  // namespace netreq
