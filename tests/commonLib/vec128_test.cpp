#include "commonLib/vec128.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

// The processor's form of every operation against the plain form, over
// random bytes and the bytes the scans test for (0, 2, CR, LF, 0x7F, 0x80,
// 0xC0, 0xFF...). On x86 this holds SSE2 to the plain loops; on ARM, NEON.

namespace {

using TBytes = std::array<std::uint8_t, 16>;

TBytes Bytes(vec::V v) {
  TBytes b;
  vec::Store(b.data(), v);
  return b;
}
TBytes PlainBytes(vec::scalar::V v) {
  TBytes b;
  vec::scalar::Store(b.data(), v);
  return b;
}

// Inputs: random vectors, and vectors drawn from the bytes that matter, so
// that equal lanes and boundary values turn up often.
std::vector<TBytes> Inputs() {
  static const std::uint8_t special[] = {0, 1, 2, 3, 10, 13, 26, 27, 0x7E, 0x7F, 0x80, 0x81,
                                         0xA0, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xF0, 0xF4, 0xF5, 0xFE, 0xFF};
  std::mt19937 rng(20261215);
  std::vector<TBytes> out;
  for (int n = 0; n < 400; ++n) {
    TBytes b;
    for (auto& x : b)
      x = n % 2 ? static_cast<std::uint8_t>(rng()) : special[rng() % sizeof(special)];
    out.push_back(b);
  }
  out.push_back(TBytes{});
  TBytes ff;
  ff.fill(0xFF);
  out.push_back(ff);
  return out;
}

// A vector of all-ones or all-zeros lanes, as compares give: lane i set
// where bit i of pattern is (16-bit lanes use every other bit).
TBytes LaneMask(std::uint32_t pattern, int laneBytes) {
  TBytes b{};
  for (int i = 0; i < 16; i += laneBytes)
    if (pattern >> (i / laneBytes) & 1)
      for (int k = 0; k < laneBytes; ++k) b[static_cast<std::size_t>(i + k)] = 0xFF;
  return b;
}

template <class Lanes>
std::vector<int> Walk(Lanes lanes) {
  std::vector<int> seen;
  for (; lanes; lanes.DropFirst()) seen.push_back(lanes.First());
  return seen;
}

using TOp = TBytes (*)(const TBytes&, const TBytes&);

// One operation in both forms, on bytes in and bytes out.
#define SIFTER_VEC_CASE(op)                                                                    \
  TCase {                                                                                      \
    #op, [](const TBytes& a, const TBytes& b) {                                                \
      return Bytes(vec::op(vec::Load(a.data()), vec::Load(b.data())));                         \
    },                                                                                         \
        [](const TBytes& a, const TBytes& b) {                                                 \
          return PlainBytes(vec::scalar::op(vec::scalar::Load(a.data()), vec::scalar::Load(b.data()))); \
        }                                                                                      \
  }

struct TCase {
  const char* name;
  TOp fast;
  TOp plain;
};

TEST(Vec128, BinaryOperationsMatchThePlainForm) {
  const TCase cases[] = {
      SIFTER_VEC_CASE(Or),       SIFTER_VEC_CASE(And),     SIFTER_VEC_CASE(Xor),
      SIFTER_VEC_CASE(AndNot),   SIFTER_VEC_CASE(Sub8),    SIFTER_VEC_CASE(Eq8),
      SIFTER_VEC_CASE(Eq16),     SIFTER_VEC_CASE(AtLeast8), SIFTER_VEC_CASE(AtMost8), SIFTER_VEC_CASE(PackSat16),
      TCase{"High8", [](const TBytes& a, const TBytes&) { return Bytes(vec::High8(vec::Load(a.data()))); },
            [](const TBytes& a, const TBytes&) { return PlainBytes(vec::scalar::High8(vec::scalar::Load(a.data()))); }},
      TCase{"High4", [](const TBytes& a, const TBytes&) { return Bytes(vec::High4(vec::Load(a.data()))); },
            [](const TBytes& a, const TBytes&) { return PlainBytes(vec::scalar::High4(vec::scalar::Load(a.data()))); }},
      // A table of a and indexes from b's high nibbles (every index below 16).
      TCase{"Lookup16",
            [](const TBytes& a, const TBytes& b) {
              return Bytes(vec::Lookup16(vec::Load(a.data()), vec::High4(vec::Load(b.data()))));
            },
            [](const TBytes& a, const TBytes& b) {
              return PlainBytes(vec::scalar::Lookup16(vec::scalar::Load(a.data()), vec::scalar::High4(vec::scalar::Load(b.data()))));
            }},
  };
  const std::vector<TBytes> in = Inputs();
  for (const TCase& c : cases) {
    for (std::size_t i = 0; i < in.size(); ++i) {
      // Pairs of inputs, and splats of a byte of one against the other.
      const TBytes& a = in[i];
      const TBytes& b = in[(i * 7 + 3) % in.size()];
      TBytes k;
      k.fill(b[i % 16]);
      for (const TBytes* y : {&b, static_cast<const TBytes*>(&k)}) {
        ASSERT_EQ(c.fast(a, *y), c.plain(a, *y)) << c.name << " at input " << i;
      }
    }
  }
}

TEST(Vec128, SplatsAndReductionsMatchThePlainForm) {
  for (int x : {0, 1, 10, 13, 0x7F, 0x80, 0xC0, 0xFF}) {
    EXPECT_EQ(Bytes(vec::Splat8(static_cast<std::uint8_t>(x))), PlainBytes(vec::scalar::Splat8(static_cast<std::uint8_t>(x))));
  }
  for (unsigned x : {0u, 10u, 13u, 0x3042u, 0x4E0Au, 0xFEFFu, 0xFFFFu}) {
    const auto u = static_cast<std::uint16_t>(x);
    EXPECT_EQ(Bytes(vec::Splat16(u)), PlainBytes(vec::scalar::Splat16(u)));
    // A splat compares equal with the units it was made of.
    const std::u16string units(8, static_cast<char16_t>(u));
    EXPECT_EQ(Bytes(vec::Eq16(vec::Load(units.data()), vec::Splat16(u))), LaneMask(0xFF, 2));
  }
  for (const TBytes& a : Inputs()) {
    EXPECT_EQ(vec::AnyHigh(vec::Load(a.data())), vec::scalar::AnyHigh(vec::scalar::Load(a.data())));
    EXPECT_EQ(vec::SumBytes(vec::Load(a.data())), vec::scalar::SumBytes(vec::scalar::Load(a.data())));
  }
  TBytes ff;
  ff.fill(0xFF);
  EXPECT_EQ(vec::SumBytes(vec::Load(ff.data())), 16u * 255u);
}

TEST(Vec128, LanesWalkTheSetLanesInOrder) {
  std::mt19937 rng(7);
  std::vector<std::uint32_t> patterns = {0, 1, 0x8000, 0xFFFF, 0x8001, 0x5555, 0xAAAA};
  for (int n = 0; n < 200; ++n) patterns.push_back(rng() & 0xFFFF);
  for (const std::uint32_t pattern : patterns) {
    std::vector<int> want;
    for (int i = 0; i < 16; ++i)
      if (pattern >> i & 1) want.push_back(i);
    const TBytes bytes = LaneMask(pattern, 1);
    const auto lanes = vec::Lanes8(vec::Load(bytes.data()));
    EXPECT_EQ(Walk(lanes), want) << std::hex << pattern;
    EXPECT_EQ(static_cast<bool>(lanes), pattern != 0);
    if (pattern) {
      EXPECT_EQ(lanes.Last(), want.back()) << std::hex << pattern;
    }
    EXPECT_EQ(Walk(vec::scalar::Lanes8(vec::scalar::Load(bytes.data()))), want);
    EXPECT_EQ(vec::Bits8(vec::Load(bytes.data())), pattern);
    EXPECT_EQ(vec::scalar::Bits8(vec::scalar::Load(bytes.data())), pattern);

    // Units: eight lanes of two bytes.
    const std::uint32_t units = pattern & 0xFF;
    std::vector<int> wantUnits;
    for (int i = 0; i < 8; ++i)
      if (units >> i & 1) wantUnits.push_back(i);
    const TBytes unitBytes = LaneMask(units, 2);
    EXPECT_EQ(Walk(vec::Lanes16(vec::Load(unitBytes.data()))), wantUnits) << std::hex << units;
    EXPECT_EQ(Walk(vec::scalar::Lanes16(vec::scalar::Load(unitBytes.data()))), wantUnits);

    // Narrowing two unit compares gives one byte lane per unit, a's first.
    const TBytes hi = LaneMask(pattern >> 8, 2);
    const vec::V narrowed = vec::Narrow16(vec::Load(unitBytes.data()), vec::Load(hi.data()));
    EXPECT_EQ(Bytes(narrowed), bytes) << std::hex << pattern;
    EXPECT_EQ(PlainBytes(vec::scalar::Narrow16(vec::scalar::Load(unitBytes.data()), vec::scalar::Load(hi.data()))), bytes);
  }
}

}  // namespace
