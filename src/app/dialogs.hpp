#pragma once

#include <QString>

class QWidget;

namespace kestrova {

enum class Dialog { info, warning, error };

// The window's modal dialogs. Each is created on the heap as a child of `parent` and watched:
// when the window is destroyed while one is open (a delayed close), the dialog goes with it and
// the call returns as if it had been cancelled, without touching anything.

void show_message(QWidget* parent, Dialog kind, const QString& title, const QString& text);

// True only when the user answered "Yes".
bool ask_yes_no(QWidget* parent, const QString& title, const QString& text);

// The chosen table file, or an empty string when cancelled.
QString ask_table_file(QWidget* parent);

// The chosen folder, or an empty string when cancelled.
QString ask_output_folder(QWidget* parent);

}  // namespace kestrova
