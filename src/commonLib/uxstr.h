// The program's owned strings. Every engine string is UTF-16 (__uxstrW).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

template <class C>
class __uxstrT : public std::basic_string<C> {
 public:
  using Base = std::basic_string<C>;
  using Base::Base;

  __uxstrT() = default;
  // A null pointer is the empty text, never a crash.
  __uxstrT(const C* s) : Base(s ? Base(s) : Base()) {}  // NOLINT(google-explicit-constructor)
  __uxstrT(const C* s, std::size_t n) : Base(s ? Base(s, n) : Base()) {}
  __uxstrT(const Base& s) : Base(s) {}  // NOLINT(google-explicit-constructor)
  __uxstrT(Base&& s) noexcept : Base(std::move(s)) {}  // NOLINT(google-explicit-constructor)
  explicit __uxstrT(std::basic_string_view<C> s) : Base(s) {}

  __uxstrT& operator=(const C* s) {
    if (s) Base::assign(s); else Base::clear();
    return *this;
  }
  using Base::operator=;

  std::size_t Length() const noexcept { return Base::size(); }
  bool IsEmpty() const noexcept { return Base::empty(); }
  std::basic_string_view<C> View() const noexcept { return {Base::data(), Base::size()}; }
};

using __uxstrW = __uxstrT<char16_t>;
using __uxstrA = __uxstrT<char>;

// A growable wide buffer for building text. Capacity grows in steps of 256
// characters so that appending in a loop reallocates rarely.
class __uxstrbufW {
 public:
  static constexpr std::size_t kStep = 256;

  const char16_t* c_str() const noexcept { return m_text.c_str(); }
  std::size_t Length() const noexcept { return m_text.size(); }
  std::size_t Capacity() const noexcept { return m_text.capacity(); }
  bool IsEmpty() const noexcept { return m_text.empty(); }
  std::u16string_view View() const noexcept { return m_text; }

  void Reserve(std::size_t n) {
    // The small-string buffer does not count: the first text gets a full step.
    if (n > m_text.capacity() || (n > 0 && m_text.capacity() < kStep))
      m_text.reserve((n + kStep - 1) / kStep * kStep);
  }
  __uxstrbufW& Append(std::u16string_view s) {
    Reserve(m_text.size() + s.size());
    m_text.append(s);
    return *this;
  }
  __uxstrbufW& Append(char16_t c) {
    Reserve(m_text.size() + 1);
    m_text.push_back(c);
    return *this;
  }
  void SetLength(std::size_t n) { m_text.resize(n); }
  void Clear() noexcept { m_text.clear(); }
  __uxstrW ToString() const { return __uxstrW(m_text); }
  __uxstrW Detach() { return __uxstrW(std::move(m_text)); }

 private:
  std::u16string m_text;
};
