// The folder popup under a directory field: while the user types, a
// background listing fills it with the folders the typed text begins; Up and
// Down pick one, Enter, a click or "/" puts it into the field.
#pragma once

#include <QListWidget>
#include <QPointer>
#include <memory>

class QLineEdit;
struct TDirSelectMailbox;

class TDirSelectDialog : public QListWidget {
  Q_OBJECT

 public:
  // field is the edit the popup completes; anchor the widget it is placed under.
  TDirSelectDialog(QLineEdit* field, QWidget* anchor);
  ~TDirSelectDialog() override;

  // Lists the folders for the field's current text (the field's user edits
  // call this by themselves).
  void StartListing();
  // Puts the selected folder into the field and closes; false when nothing
  // is selected.
  bool AcceptSelection();
  void Close();
  // True while a listing runs.
  bool IsListing() const noexcept { return m_listing; }

 signals:
  void accepted(const QString& text);
  // A listing ended (rows shown, or closed when none was found).
  void listed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Up, Down, Enter, Esc and "/" while shown; true when the key was used up.
  bool HandleKey(QKeyEvent* key);
  void Received(quint64 generation, const QString& folder, int part, bool done);
  void Place();

  QPointer<QLineEdit> m_field;
  QPointer<QWidget> m_anchor;
  QPointer<QWidget> m_combo;  // the combo box the field belongs to, if any
  std::shared_ptr<TDirSelectMailbox> m_mailbox;
  quint64 m_generation = 0;
  bool m_listing = false;
};
