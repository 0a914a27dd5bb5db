/*
 * Parses a minisign public key and checks a file against a signature text with libsodium. Both
 * parsers split their text into lines and decode base64 to an exact size, which lets the code
 * after them index bytes at fixed offsets. Verification runs from cheap to costly: format, key id,
 * the file's digest against the first signature, then the second signature over the first one and
 * the trusted comment. The comment is handed out after both signatures hold, and
 * TrustedCommentValue picks single values from it.
 */
#include "online/Minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

bool SodiumReady() {
  // sodium_init gives 0 the first time and 1 when already initialised, so both count as ready; the
  // static makes the call happen once, even with several threads.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

bool Base64(std::string_view text, std::vector<std::uint8_t>& out, std::size_t expected) {
  out.assign(expected + 3, 0);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at the first foreign character without failing, so end
  // must be compared with the end of the text to refuse trailing characters.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || length != expected)
    return false;
  out.resize(length);
  return true;
}

// The lines of a text; a final line without its end counts.
std::vector<std::string_view> Lines(std::string_view text) {
  // The views point into the caller's text, which has to outlive them.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t eol = text.find('\n');
    lines.push_back(text.substr(0, eol));
    if (eol == std::string_view::npos) break;
    text.remove_prefix(eol + 1);
  }
  for (std::string_view& l : lines)
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  return lines;
}

}  // namespace

std::optional<TMinisignKey> ParseMinisignKey(std::string_view text) {
  if (!SodiumReady()) return std::nullopt;
  std::string_view line;
  for (std::string_view l : Lines(text)) {
    l = Trim(l);
    if (l.empty() || l.starts_with("untrusted comment:")) continue;
    line = l;
    break;
  }
  std::vector<std::uint8_t> raw;
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, hence the offsets 2 and
  // 10 below.
  if (line.empty() || !Base64(line, raw, 42) || raw[0] != 'E' || raw[1] != 'd') return std::nullopt;
  TMinisignKey key;
  std::memcpy(key.id.data(), raw.data() + 2, 8);
  std::memcpy(key.key.data(), raw.data() + 10, 32);
  return key;
}

TSignatureCheck VerifyMinisign(const std::string& path, std::string_view signatureText, const TMinisignKey& key,
                               std::string* trustedComment) {
  if (!SodiumReady()) return TSignatureCheck::NoKey;
  const std::vector<std::string_view> lines = Lines(signatureText);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return TSignatureCheck::Malformed;
  std::vector<std::uint8_t> sig, global;
  // 74 is 2 + 8 + 64, so the signature itself starts at byte 10.
  if (!Base64(Trim(lines[1]), sig, 74) || !Base64(Trim(lines[3]), global, 64)) return TSignatureCheck::Malformed;
  if (sig[0] != 'E' || sig[1] != 'D') return TSignatureCheck::Malformed;  // only the pre-hashed form
  // The id just tells which key was meant; the proof is the signature check further down.
  if (std::memcmp(sig.data() + 2, key.id.data(), 8) != 0) return TSignatureCheck::WrongKey;

  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return TSignatureCheck::Unreadable;
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  // Hashing in pieces of 64 KiB keeps memory use the same for a file of any size.
  std::vector<std::uint8_t> buffer(65536);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return TSignatureCheck::Unreadable;
    }
    if (n == 0) break;
    crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::uint8_t digest[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&state, digest, sizeof digest);
  if (crypto_sign_verify_detached(sig.data() + 10, digest, sizeof digest, key.key.data()) != 0)
    return TSignatureCheck::BadSignature;

  // Taken untrimmed, because the signature covers trailing blanks as well; trimming here would
  // make such a comment fail.
  const std::string_view comment = lines[2].substr(kTrusted.size());
  std::vector<std::uint8_t> signedPart(sig.begin() + 10, sig.end());
  signedPart.insert(signedPart.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global.data(), signedPart.data(), signedPart.size(), key.key.data()) != 0)
    return TSignatureCheck::BadSignature;
  if (trustedComment) trustedComment->assign(comment);
  return TSignatureCheck::Valid;
}

std::string TrustedCommentValue(std::string_view comment, std::string_view name) {
  std::size_t pos = 0;
  while (pos < comment.size()) {
    std::size_t end = comment.find_first_of(" \t", pos);
    if (end == std::string_view::npos) end = comment.size();
    std::string_view token = comment.substr(pos, end - pos);
    // The colon must follow the name directly: for "version", the token "version:1.2" gives "1.2"
    // while "versions:3" is passed over. The first match wins, and the empty tokens between
    // repeated blanks fail the size test.
    if (token.size() > name.size() && token.starts_with(name) && token[name.size()] == ':')
      return std::string(token.substr(name.size() + 1));
    pos = end + 1;
  }
  return {};
}
