// The row index of a result view: which file and which hit each displayed row
// shows. A row with a negative hit number is the file's header row. The
// search process feeds it through the view (AddFile/AddHit, one pass per
// pump); the window draws from it. No window code here, so it is tested alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TSearchProcI;

struct TViewRow {
  std::int32_t file = -1;  // index into the process's file records
  std::int32_t hit = -1;   // hit index in that file; < 0: the header row
  bool IsHeader() const noexcept { return hit < 0; }
  bool operator==(const TViewRow&) const = default;
};

class TSearchView {
 public:
  // Rows change in one of two ways during a pass: appended at the end
  // (the default order), or the whole list re-made (a sorted order placed a
  // file between earlier rows). Callers ask which after EndPass.
  enum class TChange { None, Appended, Rebuilt };

  void Clear();
  // sortType as the process understands it (0: arrival order).
  void SetSortType(std::uint16_t sortType) noexcept { m_sortType = sortType; }
  std::uint16_t SortType() const noexcept { return m_sortType; }
  // Header rows only.
  void SetFilesOnly(bool on) noexcept { m_filesOnly = on; }
  bool FilesOnly() const noexcept { return m_filesOnly; }

  void BeginPass();
  // proc places the file by the sort order; null appends.
  void AddFile(int file, const TSearchProcI* proc);
  void AddHit(int file, int hit);
  // Ends the pass; reports how the rows changed since BeginPass and, for
  // Appended, the first new row.
  TChange EndPass(std::size_t& firstNew);
  // Re-makes every row from the kept files and hits (sort or mode changed).
  void Rebuild(const TSearchProcI* proc);

  std::size_t Count() const noexcept { return m_rows.size(); }
  const TViewRow& Row(std::size_t i) const { return m_rows[i]; }
  std::size_t FileCount() const noexcept { return m_files.size(); }
  std::size_t HitRowCount() const noexcept { return m_hitRows; }

  // The header row of the file shown at row (-1 when out of range).
  int HeaderOf(int row) const;
  // The next file's header after row, or the previous file's header before
  // row's own header; -1 when there is none.
  int NextHeader(int row) const;
  int PrevHeader(int row) const;
  // The row showing file's header; -1 when not shown.
  int RowOfFile(int file) const;

 private:
  struct TFileRows {
    std::int32_t file;
    std::vector<std::int32_t> hits;
  };
  void Flatten();
  std::size_t SlotOf(int file);

  std::vector<TViewRow> m_rows;
  std::vector<TFileRows> m_files;     // display order
  std::vector<std::int32_t> m_slot;   // file index -> position in m_files, -1 none
  std::uint16_t m_sortType = 0;
  bool m_filesOnly = false;
  bool m_dirty = false;               // m_rows must be re-made from m_files
  std::size_t m_passStart = 0;
  std::size_t m_hitRows = 0;
};
