// The dialogs of the window and tab commands.
#pragma once

#include <QString>

class QWidget;
class TSquFrame;

// "New Tab": asks a tab name and folder. False on Cancel.
bool AskNewTab(QWidget* parent, TSquFrame* tabs, QString& name, QString& dir);
// "Window List": reorder, rename and close tabs. True when OK changed
// something; the tab frame has then been brought in line with the list.
bool ShowWindowList(QWidget* parent, TSquFrame* tabs);
