// BOCU-1 text encoding of dictionary words and texts (Unicode Technical
// Note #6, standard constants). Byte order of encoded text equals code-point
// order of the source, which the dictionary's sorted blocks rely on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lexa {

// Appends the encoding of UTF-16 text (surrogate pairs combined; a lone
// surrogate is encoded as its own code point so nothing is lost). The output
// never holds a 0 byte unless the text holds U+0000.
void Bocu1Encode(std::u16string_view text, std::string& out);
std::string Bocu1Encode(std::u16string_view text);

// Encodes into a fixed buffer; returns the length, or SIZE_MAX when it does
// not fit. For hot paths that must not allocate.
std::size_t Bocu1EncodeTo(std::u16string_view text, std::uint8_t* out, std::size_t cap);

// Appends the UTF-16 decoding of bytes. Returns false when the bytes are not
// well-formed BOCU-1 (bad bytes decode as U+FFFD; decoding never fails hard).
bool Bocu1Decode(std::string_view bytes, std::u16string& out);
std::u16string Bocu1Decode(std::string_view bytes);

}  // namespace lexa
