// Helpers the dialogs share: designed names on controls, placement kept in
// the settings, centring on the owner, and the error line beside a field.
#pragma once

#include <QLabel>
#include <QString>
#include <optional>

#include "commonLib/uxstr.h"

class QLineEdit;
class QTreeWidget;
class QWidget;
class TRegProfile;

// objectName and accessibleName both get the designed name.
template <class W>
W* DlgNamed(W* w, const char* name) {
  w->setObjectName(QLatin1String(name));
  w->setAccessibleName(QLatin1String(name));
  return w;
}

// Centres dialog on owner (the screen's work area without one), inside the
// work area, the left edge rounded down to a multiple of 8.
void CenterDialogOnOwner(QWidget* dialog, QWidget* owner);
// "Left", "Top" (relative to owner when given) and, for a resizable
// dialog, "Width" and "Height" of section; kept inside the work area.
void RestoreDialogPlacement(TRegProfile& profile, const char16_t* section, QWidget* dialog, QWidget* owner,
                            bool resizable);
void SaveDialogPlacement(TRegProfile& profile, const char16_t* section, QWidget* dialog, QWidget* owner,
                         bool resizable);
// "LVColWidth_%d" of the list's columns.
void RestoreListColumns(TRegProfile& profile, const char16_t* section, QTreeWidget* list);
void SaveListColumns(TRegProfile& profile, const char16_t* section, QTreeWidget* list);

// A red line under a field that says what is wrong with its value; hidden
// while the value is sound.
QLabel* NewErrorLabel(QWidget* parent, const char* name);
// Shows problem (or hides the label without one); true when there is none.
bool ShowProblem(QLabel* label, const std::optional<__uxstrW>& problem);

// Ctrl+Backspace in edit deletes the selection, or the run of characters
// before the caret of the same class (pattern word characters when
// maskWords is false; for masks everything but ";" and blanks).
void InstallWordDelete(QLineEdit* edit, bool maskWords);
