/*
 * Builds and drives the mail dialog. The constructor fills each field from the saved settings and
 * the secret store, and the send button runs send, which saves the settings, checks the addresses,
 * exports the attachment and sends it on a worker thread. message turns the chosen export filter's
 * output into the attachment, and settings lays the fields over the file so that keys without a
 * field are kept. Failures come back as text shown in a warning, and a send closes the dialog only
 * when it succeeds.
 */
#include "mail/MailDialog.h"

#include "platform/report/export/Export.h"
#include "platform/report/model/ReportError.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFutureWatcher>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace kp::mail {

using namespace kp::report;

// The dialog is modal and sends from within exec; success and failure are both shown inside it, so
// nothing is returned.
void sendReportByMail(const PreparedReport &report, QWidget *parent) {
    MailDialog dialog(report, mailSettingsPath(), parent);
    dialog.exec();
}

MailDialog::MailDialog(const PreparedReport &report, QString settingsPath, QWidget *parent)
    : QDialog(parent), report_(report), settingsPath_(std::move(settingsPath)) {
    setWindowTitle(QStringLiteral("Отправить отчет по почте"));
    MailSettings s;
    try {
        s = loadMailSettings(settingsPath_);
    } catch (const std::exception &) {
        // An unreadable file gives the defaults; saving reports its own failure.
    }
    // The store is probed once; the note below and send's choice to store the password both rely
    // on this answer.
    secretStore_ = secretStoreRunning();
    // Gives each widget an object name so it can be found by name, for example with findChild.
    auto named = [](QWidget *w, const char *name) {
        w->setObjectName(QLatin1String(name));
        return w;
    };
    to_ = static_cast<QLineEdit *>(named(new QLineEdit(s.to), "to"));
    cc_ = static_cast<QLineEdit *>(named(new QLineEdit(s.cc), "cc"));
    bcc_ = static_cast<QLineEdit *>(named(new QLineEdit(s.bcc), "bcc"));
    for (QLineEdit *e : {to_, cc_, bcc_})
        e->setPlaceholderText(QStringLiteral("адреса через запятую"));
    subject_ = static_cast<QLineEdit *>(named(new QLineEdit(s.subject), "subject"));
    // An empty saved subject is replaced by a default one.
    if (subject_->text().isEmpty())
        subject_->setText(QStringLiteral("Отчет о перевозке пассажиров"));
    text_ = static_cast<QPlainTextEdit *>(named(new QPlainTextEdit, "text"));
    format_ = static_cast<QComboBox *>(named(new QComboBox, "format"));
    for (const ExportFilter &f : exportFilters())
        if (!f.pagePerFile) format_->addItem(f.title, f.id); // one attachment holds every page
    // A saved format that no listed filter offers makes findData return -1, and the first entry is
    // selected instead.
    format_->setCurrentIndex(std::max(0, format_->findData(s.format)));
    server_ = static_cast<QLineEdit *>(named(new QLineEdit(s.server), "server"));
    port_ = static_cast<QSpinBox *>(named(new QSpinBox, "port"));
    // The range matches what loadMailSettings accepts, so a loaded port always shows as itself.
    port_->setRange(1, 65535);
    port_->setValue(s.port);
    login_ = static_cast<QLineEdit *>(named(new QLineEdit(s.login), "login"));
    password_ = static_cast<QLineEdit *>(named(new QLineEdit, "password"));
    password_->setEchoMode(QLineEdit::Password);
    // A password stored for this server and login fills the field; without a store or a login the
    // field stays empty.
    if (auto stored = lookupMailPassword(s)) password_->setText(*stored);
    from_ = static_cast<QLineEdit *>(named(new QLineEdit(s.fromAddress), "fromAddress"));
    fromName_ = static_cast<QLineEdit *>(named(new QLineEdit(s.fromName), "fromName"));
    passwordNote_ = new QLabel(
        secretStore_ ? QStringLiteral("Пароль хранится в хранилище паролей рабочего стола.")
                     : QStringLiteral("Хранилище паролей не запущено: пароль не сохраняется и "
                                      "спрашивается при каждой отправке."));
    passwordNote_->setWordWrap(true);

    // The widgets created above are reparented when these layouts are installed, so the dialog
    // owns them.
    auto *message = new QFormLayout;
    message->addRow(QStringLiteral("Кому:"), to_);
    message->addRow(QStringLiteral("Копия:"), cc_);
    message->addRow(QStringLiteral("Скрытая копия:"), bcc_);
    message->addRow(QStringLiteral("Тема:"), subject_);
    message->addRow(QStringLiteral("Текст:"), text_);
    message->addRow(QStringLiteral("Вложение:"), format_);
    auto *serverBox = new QGroupBox(QStringLiteral("Сервер"));
    auto *server = new QFormLayout(serverBox);
    server->addRow(QStringLiteral("Сервер SMTP:"), server_);
    server->addRow(QStringLiteral("Порт:"), port_);
    server->addRow(QStringLiteral("Имя для входа:"), login_);
    server->addRow(QStringLiteral("Пароль:"), password_);
    server->addRow(passwordNote_);
    server->addRow(QStringLiteral("Адрес отправителя:"), from_);
    server->addRow(QStringLiteral("Имя отправителя:"), fromName_);
    auto *buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("Отправить"), QDialogButtonBox::AcceptRole)
        ->setObjectName(QStringLiteral("send"));
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    // accepted goes to onSend rather than to accept, so a failed send leaves the dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, &MailDialog::onSend);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(message);
    layout->addWidget(serverBox);
    layout->addWidget(buttons);
}

// Starts from the file, so keys that have no field here, such as the timeout and read
// confirmation, keep their saved values; a missing or unreadable file gives defaults. The subject
// is taken untrimmed, while the other texts are trimmed.
MailSettings MailDialog::settings() const {
    MailSettings s;
    try {
        s = loadMailSettings(settingsPath_); // keeps what the dialog does not show
    } catch (const std::exception &) {
    }
    s.to = to_->text().trimmed();
    s.cc = cc_->text().trimmed();
    s.bcc = bcc_->text().trimmed();
    s.subject = subject_->text();
    s.format = format_->currentData().toString();
    s.server = server_->text().trimmed();
    s.port = port_->value();
    s.login = login_->text().trimmed();
    s.fromAddress = from_->text().trimmed();
    s.fromName = fromName_->text().trimmed();
    return s;
}

// Fills the message from the fields as typed and exports the report with the selected filter into
// memory. On any failure the text goes into *error and m comes back without an attachment, so
// callers must check *error, and error must point to a string.
MailMessage MailDialog::message(QString *error) {
    MailMessage m;
    m.to = to_->text();
    m.cc = cc_->text();
    m.bcc = bcc_->text();
    m.subject = subject_->text();
    m.text = text_->toPlainText();
    const ExportFilter *f = findExportFilter(format_->currentData().toString());
    if (!f) {
        *error = QStringLiteral("Формат вложения не выбран.");
        return m;
    }
    // The progress range is the report's page count. The dialog appears only if the export takes
    // over 500 ms, and its Cancel makes the callback below return false.
    QProgressDialog progress(QStringLiteral("Подготовка вложения..."), QStringLiteral("Отмена"), 0,
                             int(report_.pages.size()), this);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    ExportSettings es;
    // Returning false once Cancel is pressed is the exporter's signal to stop; a stop caught as
    // ExportCancelled gets its own message.
    es.progress = [&progress](int done, int) {
        progress.setValue(done);
        return !progress.wasCanceled();
    };
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    try {
        f->write(report_, buffer, es);
    } catch (const ExportCancelled &) {
        *error = QStringLiteral("Подготовка вложения отменена; письмо не отправлено.");
        return m;
    } catch (const std::exception &e) {
        *error = QString::fromUtf8(e.what());
        return m;
    }
    m.attachment = buffer.data();
    // Example: a filter with the extension pdf names the attachment Отчет.pdf and types it
    // application/pdf.
    m.attachmentName = QStringLiteral("Отчет.") + f->extension;
    m.attachmentType = mimeTypeOf(f->extension);
    return m;
}

// The settings are saved first, so the operator's input survives any later failure, and a save
// failure is added to whatever else is reported instead of stopping the send. The addresses are
// checked before the export, so a typo costs no export time.
QString MailDialog::send() {
    const MailSettings s = settings();
    QString saveError;
    try {
        saveMailSettings(settingsPath_, s);
    } catch (const std::exception &e) {
        saveError =
            QStringLiteral("\nНастройки почты не сохранены: %1").arg(QString::fromUtf8(e.what()));
    }
    if (mailAddresses(s.to).isEmpty())
        return QStringLiteral("Укажите адрес получателя, например planning@example.org.") +
               saveError;
    if (!validCopyField(s.cc) || !validCopyField(s.bcc))
        return QStringLiteral("Адрес в поле «Копия» или «Скрытая копия» не понят: укажите адреса "
                              "через запятую, например city@example.org, или оставьте поле "
                              "пустым.") +
               saveError;
    QString error;
    const MailMessage m = message(&error);
    if (!error.isEmpty()) return error + saveError;
    // s, password and m are captured by value for the worker; only cancel is shared, an atomic
    // that the progress dialog's Cancel sets.
    const QString password = password_->text();
    std::atomic_bool cancel = false;
    QProgressDialog progress(QStringLiteral("Отправка письма..."), QStringLiteral("Отмена"), 0, 0,
                             this);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(300);
    connect(&progress, &QProgressDialog::canceled, this, [&cancel] { cancel = true; });
    QFutureWatcher<QString> watcher;
    QEventLoop loop;
    connect(&watcher, &QFutureWatcher<QString>::finished, &loop, &QEventLoop::quit);
    // The worker catches std::exception and returns its text, so failures cross the thread as
    // strings; an empty string means the message was sent.
    watcher.setFuture(QtConcurrent::run([s, password, m, &cancel]() -> QString {
        try {
            sendMail(s, password, m, &cancel);
            return QString();
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
    }));
    // The local loop keeps the interface, Cancel included, responsive while the worker runs; it is
    // skipped when the watcher already reports the worker finished.
    if (!watcher.isFinished()) loop.exec();
    progress.reset();
    const QString result = watcher.result();
    // The password is stored only after a successful send that had a login and a running store, so
    // a password the server rejected is not kept.
    if (result.isEmpty() && secretStore_ && !s.login.isEmpty()) storeMailPassword(s, password);
    // On success the save error is dropped, so onSend shows the success message even when the
    // settings were not saved.
    return result.isEmpty() ? result : result + saveError;
}

// Shows the outcome; only a successful send closes the dialog through accept.
void MailDialog::onSend() {
    const QString error = send();
    if (!error.isEmpty()) {
        QMessageBox::warning(this, windowTitle(), error); // the dialog stays, nothing is lost
        return;
    }
    QMessageBox::information(this, windowTitle(),
                             QStringLiteral("Письмо с отчетом отправлено: %1.").arg(to_->text()));
    accept();
}

} // namespace kp::mail
