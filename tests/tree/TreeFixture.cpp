/*
 * Supports the fleet tree tests. FleetServer runs a monitor process over a temporary data folder
 * that is filled once by importing fleet.csv, and stops it by killing the process and calling
 * waitForServerName(false, 5000). The other helpers write the fixture's group and vehicle ini
 * files, walk the tree view's model to find nodes by text, row or device number, drive widgets
 * with simulated mouse and key events, and poll for modal dialogs. A whenModal timeout sets a
 * file-wide flag that scriptFailed reads and only resetScript clears.
 */
#include "tests/tree/TreeFixture.h"

#include "app/CarsTreeView.h"
#include "app/FleetTree.h"
#include "app/Mainform.h"

#include <QComboBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardItemModel>
#include <QTest>
#include <QThread>

#include <csignal>

namespace kp::test {

namespace {

// Set only by a whenModal deadline; it stays set across later scripts until resetScript.
bool g_scriptFailed = false;

} // namespace

FleetServer::~FleetServer() { stop(); }

bool FleetServer::importFleet(const QString &dataDir, const QString &csvPath) {
    return runMonitor({QStringLiteral("--data"), dataDir, QStringLiteral("import-fleet"), csvPath})
               .exitCode == 0;
}

// stop comes first, so the old process is gone before a new one starts. imported_ is set only
// after a successful import, so a failed import is retried on the next start.
bool FleetServer::start(const QStringList &extraArgs) {
    stop();
    if (!imported_) {
        const QString csv =
            qEnvironmentVariable("KP_SOURCE_DIR") + QStringLiteral("/tests/tree/fleet.csv");
        if (!data_.isValid() || !importFleet(data_.path(), csv)) return false;
        imported_ = true;
    }
    return server_.start(QStringList{QStringLiteral("--data"), data_.path()} + extraArgs);
}

void FleetServer::freeze(bool frozen) {
    // SIGSTOP suspends the process without ending it, and SIGCONT resumes it; nothing is sent when
    // the server is not running.
    if (running()) ::kill(static_cast<pid_t>(server_.pid()), frozen ? SIGSTOP : SIGCONT);
}

void FleetServer::stop() {
    // The boolean result of the wait is ignored, so stop returns even if the name lingers after
    // 5000 ms.
    server_.kill();
    waitForServerName(false, 5000);
}

void writeFile(const QString &path, const QByteArray &bytes) {
    // Creates missing parent folders first; a file that cannot be opened aborts the whole test run
    // through qFatal.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    f.write(bytes);
}

QByteArray readFile(const QString &path) {
    QFile f(path);
    // A missing file and an empty file both give an empty array.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

void writeFixtureConfig(const QString &appDir) {
    const QString ts = appDir + QStringLiteral("/TS/");
    // Lines end in CRLF. Groups 1 and 3 share the text "Север", so a text step in node() reaches
    // only the first.
    writeFile(ts + "GroupLVL1.ini",
              "[Groups]\r\ncount=4\r\n1=Север\r\n2=Юг\r\n3=Север\r\n4=По умолчанию\r\n");
    writeFile(ts + "GroupLVL2.ini", "[Group1]\r\ncount=1\r\n1=Пустая\r\n"
                                    "[Group2]\r\ncount=2\r\n1=Утро\r\n2=Вечер\r\n");
    // GroupLVL1.ini lists 4 groups, while vehicle 103 names Group1=5 and vehicle 204 names
    // Group2=0.
    writeFile(ts + "Cars.ini", "[101]\r\nGroup1=2\r\nGroup2=1\r\nD1=2\r\nD2=3\r\nD3=7\r\n"
                               "[102]\r\nGroup1=2\r\nGroup2=3\r\n"
                               "[103]\r\nGroup1=5\r\n"
                               "[201]\r\nGroup1=3\r\n"
                               "[202]\r\nGroup1=4\r\n"
                               "[123456]\r\nGroup1=2\r\nGroup2=2\r\n"
                               "[204]\r\nGroup1=2\r\nGroup2=0\r\nD1=4\r\nD2=4\r\nD3=4\r\nD4=4\r\n");
}

// Each step descends one level from the current index. For example, "Юг/@1" matches the first
// top-level "Юг", then takes its row 1. A non-numeric "@x" step becomes row 0.
QModelIndex node(const TCarsTreeView *tree, const QString &path) {
    const QAbstractItemModel *m = tree->model();
    QModelIndex at;
    for (const QString &step : path.split(QLatin1Char('/'))) {
        QModelIndex found;
        if (step.startsWith(QLatin1Char('@'))) {
            found = m->index(step.mid(1).toInt(), 0, at);
        } else {
            for (int r = 0; r < m->rowCount(at) && !found.isValid(); ++r) {
                const QModelIndex c = m->index(r, 0, at);
                if (step.startsWith(QLatin1Char('#'))) {
                    const TCarsParams *rec = kp::app::carRecord(c);
                    if (rec && rec->Device == step.mid(1).toInt()) found = c;
                } else if (c.data().toString() == step) {
                    found = c;
                }
            }
        }
        if (!found.isValid()) return {};
        at = found;
    }
    return at;
}

QString whereIs(const TCarsTreeView *tree, int device) {
    const QAbstractItemModel *m = tree->model();
    // Depth-first, parents before children, so the first matching vehicle wins. std::function lets
    // the lambda call itself.
    std::function<QModelIndex(const QModelIndex &)> find = [&](const QModelIndex &parent) {
        for (int r = 0; r < m->rowCount(parent); ++r) {
            const QModelIndex c = m->index(r, 0, parent);
            const TCarsParams *rec = kp::app::carRecord(c);
            if (rec && rec->Device == device) return c;
            if (QModelIndex deeper = find(c); deeper.isValid()) return deeper;
        }
        return QModelIndex();
    };
    QModelIndex at = find(QModelIndex());
    if (!at.isValid()) return {};
    QStringList steps;
    // Walks upward and prepends, so the top ancestor comes first and the vehicle node itself is
    // left out. A top-level vehicle therefore gives an empty string, the same as not found.
    for (QModelIndex p = at.parent(); p.isValid(); p = p.parent())
        steps.prepend(p.data().toString() + QLatin1Char('@') + QString::number(p.row()));
    return steps.join(QLatin1Char('/'));
}

QStringList childTexts(const TCarsTreeView *tree, const QModelIndex &parent) {
    QStringList out;
    const QAbstractItemModel *m = tree->model();
    for (int r = 0; r < m->rowCount(parent); ++r)
        out << m->index(r, 0, parent).data().toString();
    return out;
}

QList<int> devices(const TForm1 &w) {
    QList<int> out;
    for (const TCarsParams *c : w.selectedVehicles().vehicles)
        out << c->Device;
    return out;
}

void clickNode(TCarsTreeView *tree, const QModelIndex &index, Qt::KeyboardModifiers modifiers) {
    if (!index.isValid()) qFatal("clickNode: no such node");
    // Scrolls first because visualRect gives an empty rectangle for items outside the viewport.
    // The click goes to the viewport, which receives the mouse events of item views.
    tree->scrollTo(index);
    const QRect r = tree->visualRect(index);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, modifiers, r.center());
}

void chooseByKeys(QComboBox *box, int position) {
    box->setFocus();
    // Home puts the current item at 0, so position 2 takes two Down presses.
    QTest::keyClick(box, Qt::Key_Home);
    for (int i = 0; i < position; ++i)
        QTest::keyClick(box, Qt::Key_Down);
}

void typeText(QWidget *w, const QString &text) {
    // Key_unknown with the text attached delivers each character, Cyrillic included, without
    // needing a key code.
    for (QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

void whenModal(const char *className, std::function<void(QWidget *)> fn, int timeoutMs) {
    // The timer has no parent and deletes itself with deleteLater. It polls every 10 ms, and the
    // shared deadline is counted from this call.
    auto *timer = new QTimer;
    timer->setInterval(10);
    const QByteArray cls(className);
    auto deadline = std::make_shared<QDeadlineTimer>(timeoutMs);
    QObject::connect(timer, &QTimer::timeout, [timer, cls, fn, deadline] {
        QWidget *w = QApplication::activeModalWidget();
        if (w && w->isVisible() && w->inherits(cls.constData())) {
            // Stopped before fn runs, so a modal dialog that fn opens and blocks on cannot fire
            // this timer again.
            timer->stop();
            timer->deleteLater();
            fn(w);
            return;
        }
        if (deadline->hasExpired()) {
            timer->stop();
            timer->deleteLater();
            g_scriptFailed = true;
            while (QWidget *m = QApplication::activeModalWidget())
                m->close();
        }
    });
    timer->start();
}

bool scriptFailed() { return g_scriptFailed; }
void resetScript() { g_scriptFailed = false; }

} // namespace kp::test
