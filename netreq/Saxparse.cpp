/*
 * Turns a reply body into valid UTF-8 and runs it through expat, handing the events to the
 * caller's table as UTF-16. Decoding comes first, outside the lock; then a parser made for this
 * one call is fed in slices. Expat calls the handlers, which reach the table through the user-data
 * pointer, split namespace names and convert the text. The texts handed out are temporaries, so a
 * callback must copy what it wants to keep.
 */
#include "Saxparse.h"

#include <expat.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "Dbgmsg.h"

namespace netreq {
namespace {

// U+0001 is not a legal XML 1.0 character, so it cannot occur in a name or namespace URI and
// splitting at it is unambiguous.
constexpr char kNsSeparator = '\x01';

// Held for the whole parse, callbacks included. The mutex is not recursive, so a callback must not
// call ParseXml on the same thread.
std::mutex g_parseLock;

void AppendReplacement(std::string& out) { out.append("\xEF\xBF\xBD"); }

// Copies valid UTF-8 and replaces every ill-formed sequence with U+FFFD.
std::string SanitizeUtf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    std::size_t need = 0;
    std::uint32_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      // F0 90 starts at U+10000 and F4 8F ends at U+10FFFF; a second byte outside these limits is
      // overlong or out of range.
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    std::size_t valid = 0;  // continuation bytes checked so far
    // need is still 0 for a stray continuation byte and for C0, C1 and F5 to FF, so these fail at
    // once.
    bool ok = need > 0;
    while (ok && valid < need) {
      std::size_t k = valid + 1;
      if (i + k >= in.size()) {
        ok = false;
        break;
      }
      auto c = static_cast<unsigned char>(in[i + k]);
      if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) {
        ok = false;
        break;
      }
      ++valid;
    }
    if (ok) {
      out.append(in.substr(i, need + 1));
    } else {
      AppendReplacement(out);  // one U+FFFD for the lead and its valid continuations
    }
    // The byte that failed is not skipped but read again as a new lead: E3 81 41 gives one U+FFFD
    // with valid at 1, then 'A' is kept.
    i += 1 + valid;
  }
  return out;
}

std::string Cp932ToUtf8(std::string_view in) {
  std::string out;
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) return SanitizeUtf8(in);
  out.reserve(in.size() * 3 / 2 + 16);
  char buffer[4096];
  auto* src = const_cast<char*>(in.data());
  std::size_t srcLeft = in.size();
  while (srcLeft > 0) {
    char* dst = buffer;
    std::size_t dstLeft = sizeof(buffer);
    std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    // Output is saved before the result is checked, because iconv may have converted part of the
    // input before it stopped; src and srcLeft already stand at the rest.
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    if (r == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ or a cut sequence at the end: one byte becomes U+FFFD
      AppendReplacement(out);
      ++src;
      --srcLeft;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

// expat hands over valid UTF-8.
std::u16string ToUtf16(const char* s, std::size_t n) {
  std::u16string out;
  out.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    auto b = static_cast<unsigned char>(s[i]);
    std::uint32_t c;
    std::size_t len;
    if (b < 0x80) {
      c = b;
      len = 1;
    } else if (b < 0xE0) {
      c = b & 0x1F;
      len = 2;
    } else if (b < 0xF0) {
      c = b & 0x0F;
      len = 3;
    } else {
      c = b & 0x07;
      len = 4;
    }
    if (i + len > n) break;
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    if (c >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give D83D and whose lower ten bits
      // 0x200 give DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::u16string ToUtf16(const char* s) { return ToUtf16(s, std::strlen(s)); }

// A name from expat in namespace mode: "local", or "uri\1local" or
// "uri\1local\1prefix".
struct SplitName {
  // Both views point into expat's name, so they are valid only while it is, and local may be
  // followed by a separator instead of a zero.
  std::string_view local;
  std::string_view prefix;
};

// "urn:a\1item\1p" gives local "item" and prefix "p"; a name without a separator is all local.
SplitName SplitNsName(const char* name) {
  std::string_view all(name);
  SplitName out{all, {}};
  std::size_t first = all.find(kNsSeparator);
  if (first == std::string_view::npos) return out;
  std::string_view rest = all.substr(first + 1);
  std::size_t second = rest.find(kNsSeparator);
  out.local = rest.substr(0, second);
  if (second != std::string_view::npos) out.prefix = rest.substr(second + 1);
  return out;
}

struct ParseContext {
  const XmlSaxCallbacks* cb;
};

void OnStart(void* ud, const XML_Char* name, const XML_Char** atts) {
  const XmlSaxCallbacks* cb = static_cast<ParseContext*>(ud)->cb;
  std::u16string local = ToUtf16(SplitNsName(name).local.data(), SplitNsName(name).local.size());
  int wantAttributes = 0;
  if (cb->startElement)
    wantAttributes = cb->startElement(cb->user, local.data(), static_cast<int>(local.size()));
  if (wantAttributes != 1 || !cb->attribute) return;
  for (int index = 0; atts[2 * index]; ++index) {
    SplitName parts = SplitNsName(atts[2 * index]);
    std::string qualified;
    if (!parts.prefix.empty()) {
      qualified.assign(parts.prefix);
      qualified.push_back(':');
    }
    qualified.append(parts.local);
    std::u16string qname = ToUtf16(qualified.data(), qualified.size());
    std::u16string value = ToUtf16(atts[2 * index + 1]);
    cb->attribute(cb->user, index, qname.data(), static_cast<int>(qname.size()), value.data(),
                  static_cast<int>(value.size()));
  }
}

void OnEnd(void* ud, const XML_Char* name) {
  const XmlSaxCallbacks* cb = static_cast<ParseContext*>(ud)->cb;
  if (!cb->endElement) return;
  std::string_view localName = SplitNsName(name).local;
  std::u16string local = ToUtf16(localName.data(), localName.size());
  cb->endElement(cb->user, local.data(), static_cast<int>(local.size()));
}

void OnCharacters(void* ud, const XML_Char* s, int len) {
  const XmlSaxCallbacks* cb = static_cast<ParseContext*>(ud)->cb;
  if (!cb->characters || len <= 0) return;
  std::u16string text = ToUtf16(s, static_cast<std::size_t>(len));
  cb->characters(cb->user, text.data(), static_cast<int>(text.size()));
}

void OnStartNamespace(void*, const XML_Char*, const XML_Char*) {
  DebugMsg("SAXContentHandlerImpl::startPrefixMapping");
}

void OnEndNamespace(void*, const XML_Char*) { DebugMsg("SAXContentHandlerImpl::endPrefixMapping"); }

void OnProcessingInstruction(void*, const XML_Char*, const XML_Char*) {
  DebugMsg("processingInstruction");
}

void OnSkippedEntity(void*, const XML_Char*, int) { DebugMsg("skippedEntity"); }

struct ParserFree {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

}  // namespace

int ParseXml(const char* data, std::size_t length, bool ansi, const XmlSaxCallbacks* callbacks) {
  std::string_view raw(data, length);
  std::string text = ansi ? Cp932ToUtf8(raw) : SanitizeUtf8(raw);
  static const XmlSaxCallbacks kNone{};
  // A null table is replaced by one with null entries, so the handlers need no extra check and the
  // body is still tested for well-formedness.
  ParseContext ctx{callbacks ? callbacks : &kNone};

  std::lock_guard<std::mutex> lock(g_parseLock);
  // The explicit encoding overrides the document's declaration; the text is UTF-8 by now, so
  // obeying a declared Shift_JIS would misread it.
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreateNS("UTF-8", kNsSeparator));
  if (!parser) return NETREQ_PARSE_ERROR;
  XML_Parser p = parser.get();
  // Adds the prefix as a third part of the names; without it OnStart could not build
  // "prefix:local".
  XML_SetReturnNSTriplet(p, 1);
  XML_SetUserData(p, &ctx);
  XML_SetElementHandler(p, OnStart, OnEnd);
  XML_SetCharacterDataHandler(p, OnCharacters);
  XML_SetNamespaceDeclHandler(p, OnStartNamespace, OnEndNamespace);
  XML_SetProcessingInstructionHandler(p, OnProcessingInstruction);
  XML_SetSkippedEntityHandler(p, OnSkippedEntity);

  // Comes before the first XML_Parse, so a body that fails to parse has still produced
  // startDocument and perhaps some elements, but never endDocument.
  if (ctx.cb->startDocument) ctx.cb->startDocument(ctx.cb->user);
  // Feed in slices: XML_Parse takes an int length.
  constexpr std::size_t kSlice = 1u << 20;
  std::size_t pos = 0;
  bool ok = true;
  // Runs at least once, so that an empty text also gets a final call, which expat reports as an
  // error. A text of 2.5 MiB goes in as 1, 1 and 0.5 MiB, with last set on the third slice.
  do {
    std::size_t n = std::min(kSlice, text.size() - pos);
    bool last = pos + n == text.size();
    if (XML_Parse(p, text.data() + pos, static_cast<int>(n), last ? 1 : 0) != XML_STATUS_OK) {
      ok = false;
      break;
    }
    pos += n;
  } while (pos < text.size());
  if (!ok) {
    DebugMsg("fatalError:%s (line %lu, column %lu)", XML_ErrorString(XML_GetErrorCode(p)),
             static_cast<unsigned long>(XML_GetCurrentLineNumber(p)),
             static_cast<unsigned long>(XML_GetCurrentColumnNumber(p)));
    return NETREQ_PARSE_ERROR;
  }
  if (ctx.cb->endDocument) ctx.cb->endDocument(ctx.cb->user);
  return 0;
}

}  // namespace netreq
