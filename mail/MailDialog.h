// The dialog that sends a prepared report by e-mail: addresses (to, copy, blind copy), subject,
// text and the format of the attachment, then the server. The settings are kept in TS/Mail.ini, the
// password in the desktop's secret store when one runs and nowhere otherwise. A failed send keeps
// the dialog open with everything the operator typed.
#pragma once

#include "mail/Mail.h"
#include "platform/report/prepare/Prepared.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;

namespace kp::mail {

using report::PreparedReport;

// The preview's command "Отправить по почте": the dialog over TS/Mail.ini.
void sendReportByMail(const PreparedReport &report, QWidget *parent);

class MailDialog : public QDialog {
    Q_OBJECT
public:
    MailDialog(const PreparedReport &report, QString settingsPath, QWidget *parent = nullptr);

    // Exports the report in the chosen format and sends it; the operator's text of what went
    // wrong, or an empty text when the message left. Saves the settings either way.
    QString send();
    // The message as it would leave, for a copy on disk (.eml).
    MailMessage message(QString *error);
    MailSettings settings() const;

private:
    void onSend();

    const PreparedReport &report_;
    QString settingsPath_;
    bool secretStore_ = false;
    QLineEdit *to_, *cc_, *bcc_, *subject_, *server_, *login_, *password_, *from_, *fromName_;
    QPlainTextEdit *text_;
    QComboBox *format_;
    QSpinBox *port_;
    QLabel *passwordNote_;
};

} // namespace kp::mail
