// Read-only memory-mapped sections of a file. A file that shrinks under a
// mapping must not kill the process: a bus error on a registered view is
// caught, the pages past the file's new end are replaced by zero pages, and
// the map reports itself truncated so that its reader can stop with an error.
#pragma once

#include <cstddef>
#include <cstdint>

class TMmfMap {
 public:
  TMmfMap() = default;
  ~TMmfMap();
  TMmfMap(const TMmfMap&) = delete;
  TMmfMap& operator=(const TMmfMap&) = delete;

  // Maps [offset, offset + length) of fd read-only; any previous view is
  // released first. Fails (leaving nothing mapped, and logging
  // "CreateFileMapping error:%d" or "MapViewOfFile error:%d: %d" to the debug
  // log) when the range lies past the file's current end, when length is 0
  // or when the system refuses.
  bool Map(int fd, std::uint64_t offset, std::uint32_t length);
  void Unmap() noexcept;

  bool IsMapped() const noexcept { return m_view != nullptr; }
  // The byte at the requested offset.
  const std::uint8_t* Data() const noexcept { return m_data; }
  std::uint32_t Length() const noexcept { return m_length; }
  std::uint64_t Offset() const noexcept { return m_offset; }
  // True once a read of the view hit the part of the file that had gone;
  // what was read there came back as zeros.
  bool Truncated() const noexcept;
  // Records that the file was found shorter than the view.
  void MarkTruncated() noexcept;

  // The allocation granularity (the page size), read once per process.
  static std::size_t Granularity() noexcept;

 private:
  void* m_view = nullptr;      // the view base as the system returned it
  std::size_t m_viewLength = 0;
  std::uint64_t m_offset = 0;  // requested offset
  const std::uint8_t* m_data = nullptr;
  std::uint32_t m_length = 0;  // requested length
  int m_slot = -1;             // index in the bus-error registry
};
