// The Open Line dialog: one line of a hit, trimmed, in an edit; the word
// under the caret (or the selection) is what OK searches, shown live in
// lbSelWord. Ctrl+Left/Right move by words, Ctrl+Backspace deletes one.
#pragma once

#include <QDialog>
#include <QTimer>

class QLabel;
class QLineEdit;
class QPushButton;

class TLineEditDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TLineEditDialog(QWidget* owner);

  void SetLine(const QString& text, int caret);
  // The word OK searches: empty when it is one character or less.
  QString Word() const;
  QLineEdit* Edit() const noexcept { return m_edit; }
  QLabel* SelWordLabel() const noexcept { return lbSelWord; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QLabel* m_label = nullptr;
  QLineEdit* m_edit = nullptr;
  QLabel* lbSelWord = nullptr;
  QPushButton* m_browse = nullptr;
  QPushButton* m_help = nullptr;
  QTimer tmSelWordUpdater;
};
