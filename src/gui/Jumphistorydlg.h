// "Jump History": the recorded jumps, sorted by date, frequency or file name
// and filtered by a search text; an entry opens again in the editor, goes to
// the clipboard or the bookmark list, or leaves the history.
#pragma once

#include <QDialog>
#include <vector>

#include "app/Jumprows.h"
#include "history/histfile.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTreeWidget;
class TBookmarkMan;
class TJumpHistory;
class TRegProfile;

class TJumpHistoryDialog : public QDialog {
  Q_OBJECT
 public:
  TJumpHistoryDialog(QWidget* owner, TJumpHistory& jumps, TBookmarkMan* bookmarks, TRegProfile& profile);

  // Reads the file again and refills the list ("&Refresh", a sort change).
  void Fill();
  // The rows for the current search text, from what was read last.
  void FillRows();
  const std::vector<TJumpRow>& Rows() const noexcept { return m_rows; }
  // The commands; OpenEditor is true when the editor started.
  bool OpenEditor(bool close);
  void AddToBookmark();
  void CopySelected();
  void DeleteSelected();
  bool OpenHistoryFile();

  QComboBox* cbSort = nullptr;
  QLabel* lbCount = nullptr;
  QLineEdit* edSearch = nullptr;
  QTreeWidget* lvHistory = nullptr;
  QPushButton* btnOpen = nullptr;
  QPushButton* btnClose = nullptr;
  QMenu* pmHistory = nullptr;
  QAction* miOpenEditor = nullptr;
  QAction* miCopy = nullptr;
  QAction* miDelete = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::vector<int> SelectedRows() const;
  void UpdateMenu();

  QWidget* m_owner;
  TJumpHistory& m_jumps;
  TBookmarkMan* m_bookmarks;
  TRegProfile& m_profile;
  TWordHistory m_words;
  std::vector<TJumpRow> m_rows;
  QString m_search;
  bool m_placed = false;
};

void ShowJumpHistory(QWidget* owner);
