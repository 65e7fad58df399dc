// The save dialog of every window: Qt's own dialog, whose line reads text between double quotes
// as a list of names ("a" "b"). A save takes one name, so a typed name with double quotes is
// taken as typed, quotes included, instead of silently becoming one of its quoted parts.
#pragma once

#include <QFileDialog>
#include <QString>

class QWidget;

namespace kp::ui {

class SaveFileDialog : public QFileDialog {
    Q_OBJECT
public:
    SaveFileDialog(QWidget *parent, const QString &caption, const QString &suggested,
                   const QString &filter, bool confirmOverwrite = true);
    // The chosen file's full path; empty before the dialog was accepted.
    QString chosenPath() const;

    void accept() override;

private:
    bool confirmOverwrite_;
    QString typedPath_; // a name the dialog would have split, taken as typed
};

// Runs the dialog; the chosen path, or empty when the operator cancelled.
QString saveFileName(QWidget *parent, const QString &caption, const QString &suggested,
                     const QString &filter, bool confirmOverwrite = true);

} // namespace kp::ui
