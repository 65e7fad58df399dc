// Sending a report by e-mail: the settings file, the message as GMime builds it read back by
// Python's email module (the Date in three Russian zones, encoded subject and file name, copy
// and blind copy), a local SMTP sink (python3-aiosmtpd) for sending and its failures, and the
// dialog the preview is handed.
#include "mail/Mail.h"
#include "mail/MailDialog.h"
#include "platform/report/export/Export.h"
#include "platform/report/model/ReportError.h"
#include "tests/report/ExportFixture.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>
#include <memory>

using namespace kp::mail;
using kp::report::ExportSettings;
using kp::report::PreparedReport;
using kp::report::ReportError;

namespace {

// Runs a reader; the test fails when it does not run or fails.
QString run(const QString &program, const QStringList &args, bool *ok = nullptr,
            const QByteArray &input = QByteArray()) {
    // Starts the program and waits up to a minute for it; the text returned is its standard
    // output, given back even when the run failed, so callers check *ok before trusting it.
    QProcess p;
    p.start(program, args);
    // A null input means nothing is written; any non-null array, even an empty one, is written and
    // the channel closed, which gives a reader calling sys.stdin.buffer.read() the end of file it
    // waits for.
    if (!input.isNull()) {
        p.write(input);
        p.closeWriteChannel();
    }
    const bool done = p.waitForFinished(60000);
    // A timeout, a crash and a non-zero exit code all count as failure; the reader's standard
    // error is logged so the cause shows in the test output.
    const bool good = done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ok) *ok = good;
    if (!good) qWarning("%s failed: %s", qPrintable(program), p.readAllStandardError().constData());
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Writes the prepared report through the export filter registered under id into an in-memory
// buffer with a Russian locale, and returns the bytes, which serve as a real attachment.
QByteArray exported(const QString &id, const PreparedReport &r) {
    QBuffer b;
    b.open(QIODevice::ReadWrite);
    ExportSettings s;
    s.locale = QLocale(QStringLiteral("ru_RU"));
    kp::report::findExportFilter(id)->write(r, b, s);
    return b.data();
}

} // namespace

// Qt Test runs the private slots in declaration order; each _data slot supplies the rows for the
// slot of the same name without the suffix.
class TestMail : public QObject {
    Q_OBJECT
private slots:
    void mailSettingsKeepNoPassword();
    void dateHeaderIsTheSendTimeInEveryZone_data();
    void dateHeaderIsTheSendTimeInEveryZone();
    void longSubjectAndFileNameDecode();
    void mailReachesALocalSink();
    void copyAndBlindCopy();
    void mailFailuresAreClear_data();
    void mailFailuresAreClear();
    void mailDialogSendsAndKeepsSettings();

private:
    // One temporary directory for the whole run, removed with the test object; each test uses its
    // own file names in it, so the files of one test cannot satisfy the checks of another.
    QTemporaryDir dir_;
};

namespace {

// A local SMTP sink: accepts every message into `out`, or refuses every recipient.
const char kSink[] = R"(
import sys, asyncio
from aiosmtpd.controller import Controller
port, out, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3]
class Handler:
    async def handle_RCPT(self, server, session, envelope, address, options):
        if mode == 'refuse':
            return '550 5.1.1 mailbox unavailable'
        envelope.rcpt_tos.append(address)
        return '250 OK'
    async def handle_DATA(self, server, session, envelope):
        with open(out + '.rcpt', 'w') as f:
            f.write('\n'.join(envelope.rcpt_tos))
        with open(out, 'wb') as f:
            f.write(envelope.original_content or envelope.content)
        return '250 Message accepted'
c = Controller(Handler(), hostname='127.0.0.1', port=port)
c.start()
print('ready', flush=True)
sys.stdin.read()
c.stop()
)";

// The attachment of a received message into a file; prints its name and the decoded subject.
const char kReadMail[] = R"(
import sys, email, email.header
m = email.message_from_bytes(open(sys.argv[1], 'rb').read())
print(str(email.header.make_header(email.header.decode_header(m['Subject']))))
for p in m.walk():
    if p.get_filename():
        open(sys.argv[2], 'wb').write(p.get_payload(decode=True))
        print(str(email.header.make_header(email.header.decode_header(p.get_filename()))))
    elif p.get_content_type() == 'text/plain':
        print(p.get_payload(decode=True).decode('utf-8'))
)";

// Binding to port 0 lets the system choose a free local port; the server closes when s goes out of
// scope, so the port is unused but not reserved, and a test that starts nothing on it gets a
// refused connection.
int freePort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

class Sink {
public:
    // The port is chosen in the initializer list, before the script starts with it as its first
    // argument, the output path as second and the mode as third.
    Sink(const QString &out, const QString &mode) : port_(freePort()) {
        p_.start(QStringLiteral("/usr/bin/python3"),
                 {"-c", kSink, QString::number(port_), out, mode});
        // Waits up to 20 seconds for the script's first output; it prints ready only after the
        // controller has started, so finding that word means the port takes connections, and
        // anything else leaves ready_ false.
        p_.waitForReadyRead(20000);
        ready_ = p_.readAllStandardOutput().contains("ready");
    }
    // Closing standard input ends the script's sys.stdin.read(), after which it stops the
    // controller and exits; a script that has not finished in 10 seconds is killed.
    ~Sink() {
        p_.closeWriteChannel();
        if (!p_.waitForFinished(10000)) p_.kill();
        p_.waitForFinished(5000);
    }
    bool ready() const { return ready_; }
    int port() const { return port_; }

private:
    int port_;
    QProcess p_;
    bool ready_ = false;
};

// True only when python3 can import aiosmtpd; the tests that need a sink skip instead of failing
// without it.
bool haveSink() {
    bool ok = false;
    run(QStringLiteral("/usr/bin/python3"), {"-c", "import aiosmtpd"}, &ok);
    return ok;
}

// Settings aimed at the local sink on the given port, with a short timeout and a Cyrillic sender
// name, so the From header needs encoding.
MailSettings sinkSettings(int port) {
    MailSettings s;
    s.server = QStringLiteral("127.0.0.1");
    s.port = port;
    s.fromAddress = QStringLiteral("depot@example.org");
    s.fromName = QStringLiteral("Диспетчер");
    s.timeoutSeconds = 10;
    return s;
}

} // namespace

// Loading a file that does not exist yet gives the defaults checked first; a save and a load then
// keep each field set here, and the saved file mentions no password in any letter case.
void TestMail::mailSettingsKeepNoPassword() {
    const QString path = dir_.filePath(QStringLiteral("TS/Mail.ini"));
    // The settings file lies in a subdirectory, made here before any load or save.
    QDir().mkpath(dir_.filePath(QStringLiteral("TS")));
    const MailSettings defaults = loadMailSettings(path); // no file yet
    QCOMPARE(defaults.port, 25);
    QCOMPARE(defaults.timeoutSeconds, 60);
    QCOMPARE(defaults.readConfirmation, false);
    MailSettings s = sinkSettings(2525);
    s.login = QStringLiteral("depot");
    s.to = QStringLiteral("plan@example.org; city@example.org");
    s.subject = QStringLiteral("Отчет за май");
    s.format = QStringLiteral("xlsx");
    saveMailSettings(path, s);
    const MailSettings back = loadMailSettings(path);
    QCOMPARE(back.server, s.server);
    QCOMPARE(back.port, 2525);
    QCOMPARE(back.login, s.login);
    QCOMPARE(back.to, s.to);
    QCOMPARE(back.subject, s.subject);
    QCOMPARE(back.format, s.format);
    QCOMPARE(back.fromName, s.fromName);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(!f.readAll().toLower().contains("password"));
    // Without a running secret store, storing a password must report failure; when one is running,
    // this test checks nothing about it.
    if (!secretStoreRunning()) QVERIFY(!storeMailPassword(s, QStringLiteral("secret")));
}

// Prints the Date header as seconds since the epoch, the subject and the attachment's file name
// as Python's email module decodes them, and every encoded word of the headers.
const char kReadHeaders[] = R"(
import sys, re, email, email.utils, email.header
raw = sys.stdin.buffer.read()
m = email.message_from_bytes(raw)
print(int(email.utils.parsedate_to_datetime(m['Date']).timestamp()))
print(m['Date'])
print(str(email.header.make_header(email.header.decode_header(m['Subject']))))
for p in m.walk():
    if p.get_filename():
        print(p.get_filename())
# Base64 bodies hold no "=?", so every match is an encoded word of a header.
for w in re.findall(rb'=\?[^?\s]+\?[bBqQ]\?[^?\s]*\?=', raw):
    print('word', len(w))
)";

// Three zones with fixed offsets of three, four and five hours east of UTC, each expected as
// digits at the end of the Date header.
void TestMail::dateHeaderIsTheSendTimeInEveryZone_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("offset");
    QTest::newRow("Moscow") << QByteArray("Europe/Moscow") << "+0300";
    QTest::newRow("Samara") << QByteArray("Europe/Samara") << "+0400";
    QTest::newRow("Yekaterinburg") << QByteArray("Asia/Yekaterinburg") << "+0500";
}

// The message of a send now, in the machine's zone: Python reads the Date header back as the
// moment it was built, and the zone is written as digits.
void TestMail::dateHeaderIsTheSendTimeInEveryZone() {
    QFETCH(QByteArray, zone);
    QFETCH(QString, offset);
    const QByteArray savedTz = qgetenv("TZ");
    // tzset makes the C library read the new TZ, so the local time and offset of the message come
    // from that zone.
    qputenv("TZ", zone);
    tzset();
    MailMessage m;
    m.to = QStringLiteral("plan@example.org");
    m.subject = QStringLiteral("Отчет");
    // before and after bracket the build in whole seconds; the Date header has second resolution,
    // so its value must lie in that closed range.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const QByteArray eml = buildMailMessage(sinkSettings(25), m);
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    // TZ is restored before any check, because a failing QVERIFY returns from the slot and would
    // otherwise leave the zone changed for the tests that follow.
    if (savedTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", savedTz);
    tzset();
    bool ok = false;
    const QStringList lines =
        run(QStringLiteral("/usr/bin/python3"), {"-c", kReadHeaders}, &ok, eml).split(u'\n');
    QVERIFY(ok);
    const qint64 sent = lines.value(0).toLongLong();
    QVERIFY2(sent >= before && sent <= after, qPrintable(lines.join(u'|')));
    QVERIFY2(lines.value(1).endsWith(offset), qPrintable(lines.value(1)));
}

// The subject and the file name are long Cyrillic texts, so both must be split and encoded, yet
// Python must read them back unchanged.
void TestMail::longSubjectAndFileNameDecode() {
    MailMessage m;
    m.to = QStringLiteral("plan@example.org");
    m.subject =
        QStringLiteral("Перевозка пассажиров за период с 11.12.2026 0:00 по 12.12.2026 0:00, "
                       "маршруты 5, 12 и 47, все выходы — отчет диспетчерской службы");
    m.text = QStringLiteral("Отчет во вложении.");
    m.attachment = QByteArray("data");
    m.attachmentName = QStringLiteral("Отчет о перевозке пассажиров за 11.12.2026 по маршрутам "
                                      "5, 12 и 47.xlsx");
    m.attachmentType = mimeTypeOf(QStringLiteral("xlsx"));
    const QByteArray eml = buildMailMessage(sinkSettings(25), m);
    bool ok = false;
    const QStringList lines =
        run(QStringLiteral("/usr/bin/python3"), {"-c", kReadHeaders}, &ok, eml).split(u'\n');
    QVERIFY(ok);
    QCOMPARE(lines.value(2), m.subject);
    QCOMPARE(lines.value(3), m.attachmentName);
    // The file name as RFC 2231 writes it, not as an encoded word in quotes.
    QVERIFY2(eml.contains("filename*"), eml.constData());
    // Every encoded word in the headers must be at most 75 characters long; l.mid(5) drops the
    // word prefix and leaves the length.
    int words = 0;
    for (const QString &l : lines)
        if (l.startsWith(QStringLiteral("word "))) {
            ++words;
            QVERIFY2(l.mid(5).toInt() <= 75, qPrintable(l));
        }
    QVERIFY(words >= 2); // the subject needed more than one word
    // No header line longer than 998 characters, lines end in CRLF.
    for (const QByteArray &l : eml.split('\n'))
        QVERIFY(l.size() <= 998 && (l.isEmpty() || l.endsWith('\r')));
}

// The sink writes the envelope recipients beside the message file, so the test can tell who
// received the mail apart from what the headers show.
void TestMail::copyAndBlindCopy() {
    if (!haveSink()) QSKIP("python3-aiosmtpd is not installed (./dev test installs it)");
    const QString received = dir_.filePath(QStringLiteral("copies.eml"));
    Sink sink(received, QStringLiteral("accept"));
    QVERIFY(sink.ready());
    MailMessage m;
    m.to = QStringLiteral("plan@example.org");
    m.cc = QStringLiteral("city@example.org; depot2@example.org");
    m.bcc = QStringLiteral("chief@example.org");
    m.subject = QStringLiteral("Отчет");
    m.text = QStringLiteral("Текст");
    sendMail(sinkSettings(sink.port()), QString(), m);
    QFile rcpt(received + QStringLiteral(".rcpt"));
    QVERIFY(rcpt.open(QIODevice::ReadOnly));
    // Sorted so the check does not depend on the order in which recipients reached the server; all
    // four addresses, the blind copy included, must be in the envelope.
    QStringList to = QString::fromUtf8(rcpt.readAll()).split(u'\n');
    to.sort();
    QCOMPARE(to, (QStringList{"chief@example.org", "city@example.org", "depot2@example.org",
                              "plan@example.org"}));
    QFile message(received);
    QVERIFY(message.open(QIODevice::ReadOnly));
    const QByteArray eml = message.readAll();
    // The semicolon-separated copy list must come out as one Cc header with comma-separated
    // addresses; (?m) lets ^ match at the start of any line.
    QVERIFY2(QRegularExpression(QStringLiteral("(?m)^Cc: city@example.org, depot2@example.org"))
                 .match(QString::fromLatin1(eml))
                 .hasMatch(),
             eml.constData());
    QVERIFY(!eml.contains("chief@example.org")); // the blind copy is in no header
    QVERIFY(!eml.toLower().contains("\nbcc:"));

    // A copy address without an @ must make sendMail throw ReportError.
    m.cc = QStringLiteral("город");
    QVERIFY_THROWS_EXCEPTION(ReportError, sendMail(sinkSettings(sink.port()), QString(), m));
}

// A real xlsx export is sent through the sink and read back by kReadMail, which writes the
// attachment to a file and prints the subject, the text body and the file name.
void TestMail::mailReachesALocalSink() {
    if (!haveSink()) QSKIP("python3-aiosmtpd is not installed (./dev test installs it)");
    const QString received = dir_.filePath(QStringLiteral("received.eml"));
    Sink sink(received, QStringLiteral("accept"));
    QVERIFY(sink.ready());
    MailMessage m;
    m.to = QStringLiteral("plan@example.org");
    m.subject = QStringLiteral("Перевозка пассажиров за 19.05.2009");
    m.text = QStringLiteral("Отчет во вложении.");
    m.attachment = exported(QStringLiteral("xlsx"), kp::test::exportFixture());
    m.attachmentName = QStringLiteral("Отчет.xlsx");
    m.attachmentType = mimeTypeOf(QStringLiteral("xlsx"));
    sendMail(sinkSettings(sink.port()), QString(), m);
    const QString attachment = dir_.filePath(QStringLiteral("attachment.bin"));
    bool ok = false;
    const QStringList lines =
        run(QStringLiteral("/usr/bin/python3"), {"-c", kReadMail, received, attachment}, &ok)
            .split(u'\n');
    QVERIFY(ok);
    QCOMPARE(lines.value(0), m.subject);
    QVERIFY(lines.contains(m.text));
    QVERIFY(lines.contains(m.attachmentName));
    QFile a(attachment);
    QVERIFY(a.open(QIODevice::ReadOnly));
    QCOMPARE(a.readAll(), m.attachment); // the attachment intact
}

// Each row names how sending fails and a phrase the error text must hold: closed aims at a free
// port with nobody on it, refuse answers every recipient with code 550, and badaddress sends to a
// text that is not an address.
void TestMail::mailFailuresAreClear_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("expected");
    QTest::newRow("nobody listens") << "closed"
                                    << "не принимает соединение";
    QTest::newRow("recipient refused") << "refuse"
                                       << "сервер отказал (код 550)";
    QTest::newRow("bad address") << "badaddress"
                                 << "адрес получателя";
}

void TestMail::mailFailuresAreClear() {
    QFETCH(QString, mode);
    QFETCH(QString, expected);
    if (mode == u"refuse" && !haveSink()) QSKIP("python3-aiosmtpd is not installed");
    std::unique_ptr<Sink> sink;
    // Only refuse starts a sink; the other two modes aim at a port nobody listens on.
    int port = freePort();
    if (mode == u"refuse") {
        sink = std::make_unique<Sink>(dir_.filePath(QStringLiteral("never.eml")), mode);
        QVERIFY(sink->ready());
        port = sink->port();
    }
    MailMessage m;
    m.to = mode == u"badaddress" ? QStringLiteral("plan at example") : QStringLiteral("a@b.org");
    m.subject = QStringLiteral("Отчет");
    m.attachment = QByteArray("data");
    m.attachmentName = QStringLiteral("r.txt");
    m.attachmentType = QStringLiteral("text/plain");
    // QFAIL returns from the slot, so reaching it means sendMail returned without throwing.
    try {
        sendMail(sinkSettings(port), QString(), m);
        QFAIL("no error");
    } catch (const ReportError &e) {
        // Every failure text starts with the same opening and names the server that was tried.
        const QString text = e.details().message;
        QVERIFY2(text.contains(expected), qPrintable(text));
        QVERIFY(text.startsWith(QStringLiteral("Письмо не отправлено")));
        QVERIFY(text.contains(QStringLiteral("127.0.0.1")));
    }
    // A refused recipient never reaches DATA, so the sink writes no message file; in the other
    // modes no sink exists to write one.
    QVERIFY(!QFile::exists(dir_.filePath(QStringLiteral("never.eml"))));
}

// The dialog reads its settings from an ini that points at the sink, sends through it and writes
// the settings back without the password typed in.
void TestMail::mailDialogSendsAndKeepsSettings() {
    if (!haveSink()) QSKIP("python3-aiosmtpd is not installed (./dev test installs it)");
    const QString received = dir_.filePath(QStringLiteral("dialog.eml"));
    Sink sink(received, QStringLiteral("accept"));
    QVERIFY(sink.ready());
    const QString ini = dir_.filePath(QStringLiteral("dialog-Mail.ini"));
    saveMailSettings(ini, sinkSettings(sink.port()));
    const PreparedReport r = kp::test::exportFixture();
    MailDialog d(r, ini);
    // Finds a line edit of the dialog by object name; findChild gives null when none has that
    // name, which the next line checks before any use.
    auto field = [&](const char *name) { return d.findChild<QLineEdit *>(QLatin1String(name)); };
    QVERIFY(field("to") && field("cc") && field("bcc") && field("password"));
    QCOMPARE(field("server")->text(), QStringLiteral("127.0.0.1"));
    // A wrong address: the dialog says so and keeps what was typed.
    field("to")->setText(QStringLiteral("плановый отдел"));
    // send returns the error text instead of throwing, and an empty text means the mail went out.
    QVERIFY(d.send().contains(QStringLiteral("адрес получателя")));
    QCOMPARE(field("to")->text(), QStringLiteral("плановый отдел"));
    field("to")->setText(QStringLiteral("plan@example.org"));
    field("password")->setText(QStringLiteral("secret"));
    QCOMPARE(d.send(), QString());
    QVERIFY(QFile::exists(received));
    QFile message(received);
    QVERIFY(message.open(QIODevice::ReadOnly));
    QVERIFY(message.readAll().contains("application/pdf")); // the default format
    // The address typed in the dialog is saved to the ini, while the password is not, as the
    // search for its text shows.
    const MailSettings kept = loadMailSettings(ini);
    QCOMPARE(kept.to, QStringLiteral("plan@example.org"));
    QFile f(ini);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(!f.readAll().contains("secret"));
}

int main(int argc, char **argv) {
    // MailDialog is a widget, so the test needs a QApplication rather than a core application.
    QApplication app(argc, argv);
    TestMail t;
    return QTest::qExec(&t, argc, argv);
}

#include "TestMail.moc"
