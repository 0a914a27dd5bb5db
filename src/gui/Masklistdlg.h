// "Edit Mask": a ";"-separated mask field edited as a list of single masks.
#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class TRegProfile;

class TMaskEditListDialog : public QDialog {
  Q_OBJECT
 public:
  TMaskEditListDialog(QWidget* owner, QComboBox* field, TRegProfile& profile);

  // The commands of the pop-up menu.
  void EditRow();
  void InsertRow(bool duplicate);
  void DeleteRow();
  void MoveRow(int delta);
  void SortRows();
  bool IsEditing() const;

  QLabel* lbMaskList = nullptr;
  QListWidget* lvMask = nullptr;
  QLabel* lbMaskError = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
  QMenu* pmMask = nullptr;

 public slots:
  void accept() override;
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  bool CancelEditing();
  void SelectRow(int row);

  QWidget* m_owner;
  QComboBox* m_field;
  TRegProfile& m_profile;
  QString m_original;
  bool m_placed = false;
};

// Shows the dialog for the field (the main window's mask or directory-mask
// field); OK puts the joined rows into it.
void EditMaskList(QWidget* owner, QComboBox* field);
