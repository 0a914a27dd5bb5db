// Detection and conversion of arbitrary bytes: no read outside the input,
// no write outside the output, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "text/Charcode.h"
#include "text/Nkfdll.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)DetectCharCode(data, size, false);
  (void)DetectCharCode(data, size, true);
  for (TNkfInput in : {TNkfInput::ShiftJIS, TNkfInput::JIS, TNkfInput::EUCJP, TNkfInput::UTF8}) {
    // Exactly sized outputs, so that any overrun is caught.
    std::vector<char16_t> small(size / 2 + 1);
    const TNkfResult first = NkfConvert(in, data, size, small.data(), small.size(), false);
    std::vector<char16_t> exact(first.units);
    const TNkfResult second = NkfConvert(in, data, size, exact.data(), exact.size(), false);
    if (second.units != first.units) __builtin_trap();
    (void)NkfConvert(in, data, size, nullptr, 0, true);
    std::vector<std::size_t> starts;
    std::vector<char16_t> lines(size + 1);
    (void)NkfConvertLines(in, data, size, lines.data(), lines.size(), &starts);
  }
  TCharCode detector(1000);
  char16_t out[64];
  int len = static_cast<int>(size < 32 ? size : 32);
  (void)detector.Convert(ccJIS, ccUTF16LE, data, len, out, 64);
  return 0;
}
