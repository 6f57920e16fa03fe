/*
 * Runs message boxes and file choosers modally through two helpers with one pattern: a QPointer
 * watches the heap-allocated dialog while exec() spins a nested event loop, and is tested before
 * the dialog is read or deleted. The functions after them configure a dialog and turn its outcome
 * into a plain result.
 */
#include "app/dialogs.hpp"

#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>

namespace kestrova {

namespace {

QMessageBox::StandardButton run_message_box(QWidget* parent, QMessageBox::Icon icon,
                                            const QString& title, const QString& text,
                                            QMessageBox::StandardButtons buttons) {
    QPointer<QMessageBox> box = new QMessageBox(icon, title, text, buttons, parent);
    box->exec();
    // The QPointer becomes null if deleting the parent took the box along; reading or deleting it
    // then would touch freed memory.
    if (!box)
        return QMessageBox::NoButton;  // destroyed with the window
    // Read before the delete, because the clicked button belongs to the box.
    const QMessageBox::StandardButton answer = box->standardButton(box->clickedButton());
    delete box;
    return answer;
}

// Takes over `dialog`: it is deleted here unless its parent has already done so.
QString run_file_dialog(QFileDialog* dialog) {
    // Qt's own dialog: a platform dialog (GTK) ignores Qt's translations and would show the
    // system's language.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    // `dialog` itself would dangle after such a deletion; only the guard can tell.
    QPointer<QFileDialog> guard = dialog;
    const int result = dialog->exec();
    if (!guard)
        return {};
    QString chosen;
    if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
        chosen = dialog->selectedFiles().constFirst();
    delete dialog;
    return chosen;
}

}  // namespace

void show_message(QWidget* parent, Dialog kind, const QString& title, const QString& text) {
    const QMessageBox::Icon icon = kind == Dialog::info      ? QMessageBox::Information
                                   : kind == Dialog::warning ? QMessageBox::Warning
                                                             : QMessageBox::Critical;
    run_message_box(parent, icon, title, text, QMessageBox::Ok);
}

// A box destroyed while open yields NoButton, which differs from Yes and so counts as a refusal.
bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
    return run_message_box(parent, QMessageBox::Question, title, text,
                           QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

QString ask_table_file(QWidget* parent) {
    auto* dialog = new QFileDialog(parent, QString(), QString(),
                                   QStringLiteral("数据文件 (*.xlsx *.xls *.csv)"));
    // Accepts just one file, which must already exist.
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    return run_file_dialog(dialog);
}

QString ask_output_folder(QWidget* parent) {
    auto* dialog = new QFileDialog(parent);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    return run_file_dialog(dialog);
}

}  // namespace kestrova
