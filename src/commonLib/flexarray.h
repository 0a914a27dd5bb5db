// Arrays of plain values and of owned objects.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "uxstr.h"

// Two thin arrays over std::vector: one holds plain values, the other holds objects through
// unique_ptr, so objects keep their addresses while the array grows or is reordered. Both take
// indexes unchecked: an index must be below Count(), except that Insert also accepts Count()
// itself and then appends. Move is the exception and ignores indexes out of range. Both arrays
// share MoveElement for it, and TStringList is the owning array used with strings.
template <class T>
class FlexArray {
 public:
  std::size_t Count() const noexcept { return m_items.size(); }
  bool IsEmpty() const noexcept { return m_items.empty(); }
  T& operator[](std::size_t i) { return m_items[i]; }
  const T& operator[](std::size_t i) const { return m_items[i]; }

  void Push(const T& v) { m_items.push_back(v); }
  void RemoveAt(std::size_t i) { m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(i)); }
  void Insert(std::size_t i, const T& v) { m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(i), v); }
  void Move(std::size_t from, std::size_t to) { MoveElement(m_items, from, to); }
  void Clear() noexcept { m_items.clear(); }

  auto begin() noexcept { return m_items.begin(); }
  auto end() noexcept { return m_items.end(); }
  auto begin() const noexcept { return m_items.begin(); }
  auto end() const noexcept { return m_items.end(); }
  std::vector<T>& Items() noexcept { return m_items; }

  // Afterwards the element is at index to and those between have shifted by one place; the others
  // stay where they are.
  template <class V>
  static void MoveElement(std::vector<V>& v, std::size_t from, std::size_t to) {
    if (from == to || from >= v.size() || to >= v.size()) return;
    auto f = v.begin() + static_cast<std::ptrdiff_t>(from);
    auto t = v.begin() + static_cast<std::ptrdiff_t>(to);
    // With a b c d, moving 1 to 3 rotates b c d into c d b; moving 3 to 1 rotates the same range
    // into d b c.
    if (from < to) std::rotate(f, f + 1, t + 1);
    else std::rotate(t, f, f + 1);
  }

 private:
  std::vector<T> m_items;
};

// Owns its objects: removing an element or destroying the array deletes them.
template <class T>
class FlexObjectArray {
 public:
  // Has to be spelled out, because declaring the move constructor suppresses the implicit default
  // one.
  FlexObjectArray() = default;
  FlexObjectArray(FlexObjectArray&&) noexcept = default;
  FlexObjectArray& operator=(FlexObjectArray&&) noexcept = default;

  std::size_t Count() const noexcept { return m_items.size(); }
  bool IsEmpty() const noexcept { return m_items.empty(); }
  // The array keeps ownership; the pointer is good until the element is removed or detached.
  T* operator[](std::size_t i) const noexcept { return m_items[i].get(); }

  T* Push(std::unique_ptr<T> p) {
    m_items.push_back(std::move(p));
    // Read back from the array, since p is null after the move.
    return m_items.back().get();
  }
  template <class... A>
  T* Emplace(A&&... a) { return Push(std::make_unique<T>(std::forward<A>(a)...)); }
  void Insert(std::size_t i, std::unique_ptr<T> p) {
    m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(i), std::move(p));
  }
  void RemoveAt(std::size_t i) { m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(i)); }
  // Hands the object to the caller alive; the emptied slot is erased so that no null entry stays
  // behind.
  std::unique_ptr<T> Detach(std::size_t i) {
    auto p = std::move(m_items[i]);
    m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(i));
    return p;
  }
  // FlexArray<int> only gives access to the static template; the int plays no part.
  void Move(std::size_t from, std::size_t to) { FlexArray<int>::MoveElement(m_items, from, to); }
  void Clear() noexcept { m_items.clear(); }
  void Reserve(std::size_t n) { m_items.reserve(n); }

  // Iteration yields the unique_ptr elements, while operator[] yields plain pointers.
  auto begin() noexcept { return m_items.begin(); }
  auto end() noexcept { return m_items.end(); }
  auto begin() const noexcept { return m_items.begin(); }
  auto end() const noexcept { return m_items.end(); }
  std::vector<std::unique_ptr<T>>& Items() noexcept { return m_items; }
  const std::vector<std::unique_ptr<T>>& Items() const noexcept { return m_items; }

 private:
  std::vector<std::unique_ptr<T>> m_items;
};

using TStringList = FlexObjectArray<__uxstrW>;

// Splits text at any of the separator characters into list (which is cleared
// first). Empty pieces between separators are kept; a separator at the very
// end adds no empty piece; an empty text gives an empty list.
void SplitText(TStringList& list, std::u16string_view text, std::u16string_view separators);
// The reverse: pieces joined with one separator.
__uxstrW JoinText(const TStringList& list, std::u16string_view separator);
