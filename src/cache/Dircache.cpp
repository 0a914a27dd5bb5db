/*
 * Counts references to a shared cache and keeps directory listings in it. AddEntry gathers entries
 * under the calling thread's id, and MarkListed, called from that same thread, moves them whole to
 * where LookupAndLock finds them. One non-recursive mutex guards it all, so a thread must let a
 * found listing go before calling another method here.
 */
#include "cache/Dircache.h"

void TSharedLockEnable::AddRef() {
  std::lock_guard<std::mutex> lock(m_lock);
  ++m_refs;
}

void TSharedLockEnable::Release() {
  bool last;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    last = --m_refs == 0;
  }
  // Deleted only after the guard has gone, since the mutex is a member of the object being
  // destroyed.
  if (last) delete this;
}

void TSharedLockEnable::Retire() {
  bool last;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_enabled = false;
    last = --m_refs == 0;
  }
  if (last) delete this;
}

void TDirCache::ClearAll() {
  {
    // Disabled under the same hold as the clearing: a walk recording
    // between the two would keep its listings in a cache nobody reads.
    std::lock_guard<std::mutex> lock(m_lock);
    m_listings.clear();
    m_recording.clear();
    m_enabled = false;
  }
  // Release takes m_lock again, so the block above must have ended; the cache may be gone after
  // this call.
  Release();
}

TCachedListing TDirCache::LookupAndLock(const std::u16string& dir) {
  TCachedListing out;
  out.m_guard = std::unique_lock<std::mutex>(m_lock);
  if (m_enabled) {
    auto it = m_listings.find(dir);
    if (it != m_listings.end()) {
      out.m_listing = &it->second;
      return out;
    }
  }
  out.m_guard.unlock();
  return out;
}

void TDirCache::AddEntry(const std::u16string& dir, std::u16string_view name, bool isDirectory,
                         std::uint32_t timeStamp, std::uint32_t sizeLow, std::uint32_t sizeHigh) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_enabled) return;  // retired: nobody will look it up
  auto [it, inserted] = m_recording.try_emplace({std::this_thread::get_id(), dir});
  if (inserted) it->second.reserve(42);
  it->second.push_back(TCacheFileInfo{std::u16string(name), timeStamp, sizeLow, sizeHigh, isDirectory});
}

void TDirCache::MarkListed(const std::u16string& dir) {
  std::lock_guard<std::mutex> lock(m_lock);
  const auto rec = m_recording.find({std::this_thread::get_id(), dir});
  if (!m_enabled) {
    if (rec != m_recording.end()) m_recording.erase(rec);
    return;
  }
  TCacheListing& listing = m_listings[dir];
  if (rec != m_recording.end()) {
    listing = std::move(rec->second);
    m_recording.erase(rec);
  } else {
    // Stays in the map, so a lookup finds an empty listing instead of missing.
    listing.clear();  // an empty directory
  }
}

void TDirCache::EraseDir(const std::u16string& dir) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Only the unfinished recording goes; a listing published earlier stays in m_listings.
  m_recording.erase({std::this_thread::get_id(), dir});
}

std::size_t TDirCache::DirCount() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_listings.size();
}
