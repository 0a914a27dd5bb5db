// Turns fuzz bytes into UTF-16 text: two bytes per unit, little-endian, so
// every unit value (lone surrogates and 0 included) can appear.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline std::u16string FuzzText(const std::uint8_t* data, std::size_t size) {
  std::u16string s;
  s.reserve(size / 2);
  for (std::size_t i = 0; i + 1 < size; i += 2) s.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  return s;
}
