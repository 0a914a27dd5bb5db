// "Search Set Configuration": the list of search sets with add, edit,
// remove and move, and the edit dialog of one set. Closing the list (OK and
// Cancel alike) puts its rows into the store; OK also picks the selected set.
#pragma once

#include <QDialog>

#include "history/Searchset.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTreeWidget;

class TSearchSetEditDialog : public QDialog {
  Q_OBJECT
 public:
  // others: the sets of the list (for the name check), index: the row being
  // edited, -1 for a new set.
  TSearchSetEditDialog(QWidget* owner, const TSearchSetData& others, int index);
  void SetItem(const TSearchSetItem& item);
  TSearchSetItem Item() const;

  QLineEdit* edName = nullptr;
  QComboBox* cbDir = nullptr;
  QComboBox* cbMask = nullptr;
  QComboBox* cbShortcut = nullptr;
  QLabel* lbNameError = nullptr;
  QLabel* lbMaskError = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

 public slots:
  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  const TSearchSetData& m_others;
  int m_index;
};

class TSearchSetDialog : public QDialog {
  Q_OBJECT
 public:
  TSearchSetDialog(QWidget* owner, TSearchSetData& store);

  // The selected row, -1 when none.
  int SelectedRow() const;
  void SelectRow(int row);
  // The commands (the buttons and the pop-up menu).
  void AddSet();
  void EditSet();
  void RemoveSet(bool ask);
  void MoveSet(int delta);
  // The rows as sets.
  TSearchSetData Rows() const;

  QTreeWidget* lvSearchSet = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnAdd = nullptr;
  QPushButton* btnEdit = nullptr;
  QPushButton* btnRemove = nullptr;
  QPushButton* btnUp = nullptr;
  QPushButton* btnDown = nullptr;
  QMenu* pmSearchSet = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  void Edit(int index);
  void SetRow(int row, const TSearchSetItem& item);

  TSearchSetData& m_store;
  QWidget* m_owner;
};

// Shows the configuration dialog over the store: the selected row's index
// on OK (-1 when none is selected), -1 on Cancel.
int ChooseSet(QWidget* owner, TSearchSetData& store);
