/*
 * Keeps the files in display order, each with its hits, and flattens them into rows: a header,
 * then a row per hit unless only files are shown. Within a pass, AddFile and AddHit append a row
 * directly while the change falls at the end of the list; one that falls earlier only sets
 * m_dirty, and EndPass then re-makes the rows once. m_slot maps a file number to its place in
 * m_files and has to follow every reorder.
 */
#include "engine/Searchview.h"

#include "engine/Srchproc.h"

void TSearchView::Clear() {
  m_rows.clear();
  m_files.clear();
  m_slot.clear();
  m_dirty = false;
  m_passStart = 0;
  m_hitRows = 0;
}

void TSearchView::BeginPass() {
  m_passStart = m_rows.size();
  m_dirty = false;
}

// The -1 of an unseen file sign-extends to the largest std::size_t, the same value a negative
// number gets, so callers compare with one constant.
std::size_t TSearchView::SlotOf(int file) {
  if (file < 0) return static_cast<std::size_t>(-1);
  if (static_cast<std::size_t>(file) >= m_slot.size()) m_slot.resize(static_cast<std::size_t>(file) + 1, -1);
  return static_cast<std::size_t>(m_slot[static_cast<std::size_t>(file)]);
}

void TSearchView::AddFile(int file, const TSearchProcI* proc) {
  if (file < 0 || SlotOf(file) != static_cast<std::size_t>(-1)) return;
  std::size_t place = m_files.size();
  if (proc && m_sortType != 0) {
    std::vector<int> order;
    order.reserve(m_files.size());
    for (const TFileRows& f : m_files) order.push_back(f.file);
    const int p = proc->FindRowPlace(m_sortType, order, file);
    if (p >= 0 && static_cast<std::size_t>(p) < m_files.size()) place = static_cast<std::size_t>(p);
  }
  m_files.insert(m_files.begin() + static_cast<std::ptrdiff_t>(place), TFileRows{file, {}});
  // The files behind the new one moved down: inserted at 1 among three, it gets slot 1, and the
  // old slots 1 and 2 become 2 and 3.
  for (std::size_t i = place; i < m_files.size(); ++i) m_slot[static_cast<std::size_t>(m_files[i].file)] = static_cast<std::int32_t>(i);
  if (place + 1 != m_files.size()) {
    m_dirty = true;
    return;
  }
  // A dirty list is already stale, and Flatten will add this row.
  if (!m_dirty) m_rows.push_back(TViewRow{file, -1});
}

void TSearchView::AddHit(int file, int hit) {
  std::size_t slot = SlotOf(file);
  if (slot == static_cast<std::size_t>(-1)) {
    AddFile(file, nullptr);
    slot = SlotOf(file);
  }
  m_files[slot].hits.push_back(hit);
  // Counted even when only files are shown, as the hits are kept for a later Rebuild.
  ++m_hitRows;
  if (m_filesOnly) return;
  if (slot + 1 != m_files.size()) {
    m_dirty = true;
    return;
  }
  if (!m_dirty) m_rows.push_back(TViewRow{file, hit});
}

TSearchView::TChange TSearchView::EndPass(std::size_t& firstNew) {
  firstNew = m_passStart;
  if (m_dirty) {
    Flatten();
    m_dirty = false;
    m_passStart = m_rows.size();
    return TChange::Rebuilt;
  }
  // With 10 rows at BeginPass and 13 now, the caller gets Appended and a first new row of 10.
  const bool grew = m_rows.size() > m_passStart;
  m_passStart = m_rows.size();
  return grew ? TChange::Appended : TChange::None;
}

void TSearchView::Flatten() {
  m_rows.clear();
  m_rows.reserve(m_files.size() + (m_filesOnly ? 0 : m_hitRows));
  for (const TFileRows& f : m_files) {
    m_rows.push_back(TViewRow{f.file, -1});
    if (m_filesOnly) continue;
    for (const std::int32_t h : f.hits) m_rows.push_back(TViewRow{f.file, h});
  }
}

void TSearchView::Rebuild(const TSearchProcI* proc) {
  if (proc && m_sortType != 0 && m_files.size() > 1) {
    std::vector<int> order;
    order.reserve(m_files.size());
    for (const TFileRows& f : m_files) order.push_back(f.file);
    proc->SortRows(m_sortType, order);
    std::vector<TFileRows> sorted;
    sorted.reserve(m_files.size());
    for (const int file : order) {
      const std::size_t slot = SlotOf(file);
      if (slot < m_files.size()) sorted.push_back(std::move(m_files[slot]));
    }
    if (sorted.size() == m_files.size()) {
      m_files = std::move(sorted);
      for (std::size_t i = 0; i < m_files.size(); ++i) m_slot[static_cast<std::size_t>(m_files[i].file)] = static_cast<std::int32_t>(i);
    }
  }
  Flatten();
  m_dirty = false;
  m_passStart = m_rows.size();
}

// Walking up ends at row 0 at the latest, which is a header because the rows of each file begin
// with one.
int TSearchView::HeaderOf(int row) const {
  if (row < 0 || static_cast<std::size_t>(row) >= m_rows.size()) return -1;
  while (row > 0 && !m_rows[static_cast<std::size_t>(row)].IsHeader()) --row;
  return row;
}

int TSearchView::NextHeader(int row) const {
  for (std::size_t i = static_cast<std::size_t>(row < 0 ? 0 : row + 1); i < m_rows.size(); ++i)
    if (m_rows[i].IsHeader()) return static_cast<int>(i);
  return -1;
}

int TSearchView::PrevHeader(int row) const {
  const int own = HeaderOf(row);
  if (own <= 0) return -1;
  // The row above a header belongs to the previous file, whether it is a hit or that file's own
  // header.
  return HeaderOf(own - 1);
}

int TSearchView::RowOfFile(int file) const {
  for (std::size_t i = 0; i < m_rows.size(); ++i)
    if (m_rows[i].file == file && m_rows[i].IsHeader()) return static_cast<int>(i);
  return -1;
}
