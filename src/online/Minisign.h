// Detached signatures in the minisign format (Ed25519 through libsodium).
//
// Public key: base64 of "Ed" + 8-byte key id + 32-byte key; a whole key file
// (an "untrusted comment:" line first) is accepted too.
// Signature file: "untrusted comment: ..." / base64 of "ED" + key id +
// 64-byte signature of the BLAKE2b-512 digest of the file / "trusted comment:
// ..." / base64 of the 64-byte signature of (signature + trusted comment).
// Only the pre-hashed "ED" form is accepted.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct TMinisignKey {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, 32> key{};
};

enum class TSignatureCheck {
  Valid,
  NoKey,           // the key text is empty or malformed
  Malformed,       // the signature file is not in the format
  WrongKey,        // signed with another key
  BadSignature,    // the file or the trusted comment does not match
  Unreadable,      // the file could not be read
};

std::optional<TMinisignKey> ParseMinisignKey(std::string_view text);

// Checks the file against the signature text; on Valid, trustedComment gets
// the trusted comment (the text after "trusted comment: ").
TSignatureCheck VerifyMinisign(const std::string& path, std::string_view signatureText, const TMinisignKey& key,
                               std::string* trustedComment = nullptr);

// The value of "name:" in a trusted comment (tokens separated by blanks or
// tabs), or empty.
std::string TrustedCommentValue(std::string_view comment, std::string_view name);
