/*
 * A save dialog that takes a typed name containing double quotes as one path. accept() builds that
 * path from the shown directory, refuses a folder, asks before replacing an existing file when
 * confirmation is on, and stores the path for chosenPath(). Names without quotes go through Qt's
 * normal accept, and chosenPath() then reads selectedFiles().
 */
#include "platform/ui/FileDialogs.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>

namespace kp::ui {

SaveFileDialog::SaveFileDialog(QWidget *parent, const QString &caption, const QString &suggested,
                               const QString &filter, bool confirmOverwrite)
    : QFileDialog(parent, caption, suggested, filter), confirmOverwrite_(confirmOverwrite) {
    setObjectName(QStringLiteral("SaveFileDialog"));
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    // The quotes are handled here, in Qt's own dialog; a native one would handle them its way.
    setOption(QFileDialog::DontUseNativeDialog, true);
    // Qt's own overwrite question stays on only when confirmation was requested; the quoted path
    // asks its own question below.
    setOption(QFileDialog::DontConfirmOverwrite, !confirmOverwrite);
}

QString SaveFileDialog::chosenPath() const {
    // A rejected dialog gives an empty path even if a quoted name was typed.
    if (result() != QDialog::Accepted) return {};
    if (!typedPath_.isEmpty()) return typedPath_;
    return selectedFiles().value(0);
}

void SaveFileDialog::accept() {
    // Cleared first so a path from an earlier accepted run cannot replace the dialog's own
    // selection.
    typedPath_.clear();
    const auto *line = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    const QString typed = line ? line->text().trimmed() : QString();
    if (!typed.contains(u'"')) {
        QFileDialog::accept();
        return;
    }
    // A relative name is joined to the shown directory and cleaned: ../a"b" typed in /home/x gives
    // /home/a"b".
    const QString path = QDir::cleanPath(QDir(directory()).absoluteFilePath(typed));
    const QFileInfo info(path);
    if (info.isDir()) {
        QMessageBox::warning(this, windowTitle(),
                             QStringLiteral("«%1» — папка. Введите имя файла.").arg(path));
        return;
    }
    if (confirmOverwrite_ && info.exists() &&
        QMessageBox::question(
            this, windowTitle(),
            QStringLiteral("Файл «%1» уже существует. Заменить его?").arg(info.fileName()),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    typedPath_ = path;
    // QDialog::accept, not QFileDialog's, so the typed line is not read again and split.
    QDialog::accept();
}

QString saveFileName(QWidget *parent, const QString &caption, const QString &suggested,
                     const QString &filter, bool confirmOverwrite) {
    SaveFileDialog dialog(parent, caption, suggested, filter, confirmOverwrite);
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.chosenPath();
}

} // namespace kp::ui
