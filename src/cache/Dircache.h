// In-memory cache of directory listings, one per search tab, filled by the
// walks of searches and rebuilt in the background by a validator.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// A reference-counted object with a lock and an enabled flag. It deletes
// itself when the last reference goes.
class TSharedLockEnable {
 public:
  TSharedLockEnable() = default;
  TSharedLockEnable(const TSharedLockEnable&) = delete;
  TSharedLockEnable& operator=(const TSharedLockEnable&) = delete;

  void AddRef();
  void Release();
  // Disables the object for every holder and drops one reference.
  void Retire();

 protected:
  virtual ~TSharedLockEnable() = default;

  std::mutex m_lock;       // guards m_enabled, m_refs and lookups
  bool m_enabled = true;
  int m_refs = 1;
};

struct TCacheFileInfo {
  std::u16string name;
  std::uint32_t timeStamp = 0;  // low 32 bits of the write time as a FILETIME
  std::uint32_t sizeLow = 0;
  std::uint32_t sizeHigh = 0;
  bool isDirectory = false;
};

using TCacheListing = std::vector<TCacheFileInfo>;

class TDirCache;

// A listing found by LookupAndLock, read with the cache lock held. The lock
// goes with this object.
class TCachedListing {
 public:
  TCachedListing() = default;
  explicit operator bool() const noexcept { return m_listing != nullptr; }
  const TCacheListing& operator*() const noexcept { return *m_listing; }
  const TCacheListing* operator->() const noexcept { return m_listing; }

 private:
  friend class TDirCache;
  std::unique_lock<std::mutex> m_guard;
  const TCacheListing* m_listing = nullptr;
};

class TDirCache : public TSharedLockEnable {
 public:
  TDirCache() = default;

  // Removes every listing, then retires the cache.
  void ClearAll();
  // The listing of a directory, holding the lock while it lives; empty when
  // the cache is disabled or does not know the directory.
  TCachedListing LookupAndLock(const std::u16string& dir);

  // Recording, under the lock: a stopped walk may still record while the
  // next search walks the same cache and while ClearAll empties it. Each
  // walking thread records a directory apart; its listing becomes visible
  // to lookups only whole, at MarkListed, so no lookup ever sees a part of
  // one. EraseDir drops what the calling thread recorded for the directory
  // (a partial listing is never kept).
  void AddEntry(const std::u16string& dir, std::u16string_view name, bool isDirectory, std::uint32_t timeStamp,
                std::uint32_t sizeLow, std::uint32_t sizeHigh);
  void MarkListed(const std::u16string& dir);
  void EraseDir(const std::u16string& dir);

  bool Complete() const noexcept { return m_complete.load(std::memory_order_acquire); }
  void SetComplete() noexcept { m_complete.store(true, std::memory_order_release); }
  std::size_t DirCount();

 private:
  ~TDirCache() override = default;

  // Guarded by m_lock. Key: directory path ending in '/'.
  std::map<std::u16string, TCacheListing> m_listings;
  // Listings being recorded, by walking thread and directory; guarded by m_lock.
  std::map<std::pair<std::thread::id, std::u16string>, TCacheListing> m_recording;
  std::atomic<bool> m_complete{false};
};
