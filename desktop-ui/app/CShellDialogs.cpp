/*
 * Shows the file, folder and message dialogs with Qt's widgets, each call blocking in exec until
 * the user closes the dialog. Callers go through current(), which picks the Qt set or a
 * replacement. The choosers report a cancel as an empty string.
 */
#include "CShellDialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace {
CShellDialogs g_qtDialogs;
// Null stands for the Qt set. A replacement is only pointed to, so it must outlive its use or be
// taken out with setCurrent(nullptr) first.
CShellDialogs* g_current = nullptr;

const QString& iniFilter() {
    static const QString filter = QStringLiteral("ini file (*.ini)");
    return filter;
}
}  // namespace

CShellDialogs& CShellDialogs::current() {
    return g_current ? *g_current : g_qtDialogs;
}

void CShellDialogs::setCurrent(CShellDialogs* dialogs) {
    g_current = dialogs;
}

QString CShellDialogs::saveFile(QWidget* owner, const QString& proposedName) {
    QFileDialog dialog(owner);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(iniFilter());
    if (!proposedName.isEmpty())
        dialog.selectFile(proposedName);
    // An accepted dialog without a selection counts as a cancel, which also keeps first() from
    // being called on an empty list.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

QString CShellDialogs::openFile(QWidget* owner) {
    QFileDialog dialog(owner);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(iniFilter());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

QString CShellDialogs::pickFolder(QWidget* owner, const QString& start) {
    QFileDialog dialog(owner);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // A start folder that no longer exists is ignored, and Qt picks the starting place.
    if (!start.isEmpty() && QFileInfo(start).isDir())
        dialog.setDirectory(start);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

void CShellDialogs::message(QWidget* owner, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, owner);
    box.exec();
}
