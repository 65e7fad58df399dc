// The session bus link: the server is the owner of org.kelvon.Monitoring, and a client talks to
// that owner's unique name, never to the well-known name, so that calls made after the owner
// left can never reach (or start) another server with another current group and vehicle.
#include "server/DBusLink_p.h"
#include "server/HResult.h"
#include "server/Link.h"

#include "platform/core/AppDir.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace kp::server {

using namespace kp::hr;
using kelvon::Entry;

namespace {
// What the operator reads when no server object can be had: what happened and what to do.
QString unreachableText(HResult code) {
    // Known codes get a text telling what happened and what to do; any other code falls through to
    // the system's own text below.
    switch (code) {
    case REGDB_E_CLASSNOTREG:
        return QStringLiteral("Сервер мониторинга не запущен и не может быть запущен: программы "
                              "kelvon-monitor нет в папке программы или ее нельзя запустить. "
                              "Запустите сервер мониторинга или установите его в папку программы "
                              "и откройте программу снова");
    case CO_E_SERVER_EXEC_FAILURE:
        return QStringLiteral("Сервер мониторинга не запущен и не может быть запущен: он "
                              "завершился при запуске или не ответил вовремя. Запустите сервер "
                              "мониторинга, убедитесь, что он работает, и откройте программу "
                              "снова");
    case RPC_S_SERVER_UNAVAILABLE:
        return QStringLiteral("Сервер мониторинга недоступен: нет связи с сеансом рабочего стола, "
                              "через который программа обращается к серверу. Войдите в систему "
                              "заново и откройте программу снова");
    case RPC_E_TIMEOUT:
        return QStringLiteral("Сервер мониторинга не отвечает: он запущен, но не ответил на "
                              "запрос за 10 секунд (завис или перегружен). Перезапустите сервер "
                              "мониторинга и откройте программу снова");
    case E_NOINTERFACE:
        return QStringLiteral("Сервер мониторинга не поддерживает команды этой программы: "
                              "вероятно, установлена несовместимая версия сервера. Установите "
                              "подходящую версию сервера мониторинга и откройте программу снова");
    default:
        break;
    }
    // Asks for the system message in Russian, the language of every other text here; when none
    // comes back, the code in hex is named instead.
    QString why = systemText(code, QLocale(QLocale::Russian, QLocale::Russia));
    if (why.isEmpty()) why = QStringLiteral("код ошибки ") + hex(code);
    return QStringLiteral("Не удалось подключиться к серверу мониторинга (%1). Убедитесь, что "
                          "сервер мониторинга запущен, и повторите действие")
        .arg(why);
}
} // namespace

// Joins the operator text with the class id in braces, upper-cased, and keeps code as the error's
// code, so callers can tell the cases apart by it.
EOleSysError serverSysError(HResult code, const QUuid &classId) {
    return EOleSysError(
        QStringLiteral("%1, ClassID: %2")
            .arg(unreachableText(code), classId.toString(QUuid::WithBraces).toUpper()),
        code);
}

namespace detail {

void SignalReceiver::onSignal(const QDBusMessage &message) {
    // depth_ marks that a handler is running; unadvise checks busy() before deleting the receiver,
    // so deletion is deferred while the handler is still on the stack.
    ++depth_;
    // A copy: the handler may unsubscribe, which clears the callbacks.
    if (EventSink sink = sink_) sink(kelvon::eventDispId(message.member()), message.arguments());
    --depth_;
}

void SignalReceiver::onOwnerLeft() {
    ++depth_;
    // A copy for the same reason as in onSignal: the handler may clear the callbacks while
    // running.
    if (std::function<void()> gone = gone_) gone();
    --depth_;
}

} // namespace detail

namespace {

const QString busService = QStringLiteral("org.freedesktop.DBus");
const QString busPath = QStringLiteral("/org/freedesktop/DBus");

QDBusMessage busCall(const QDBusConnection &bus, const QString &member, const QVariantList &args) {
    QDBusMessage m = QDBusMessage::createMethodCall(busService, busPath, busService, member);
    m.setArguments(args);
    // A blocking call to the bus daemon itself, with no timeout argument, so the connection's
    // default timeout applies.
    return bus.call(m, QDBus::Block);
}

QString nameOwner(const QDBusConnection &bus, const QString &name) {
    const QDBusMessage r = busCall(bus, QStringLiteral("GetNameOwner"), {name});
    // An error reply, which is what the daemon sends for a name with no owner, gives an empty
    // name; GetServer reads that as no running server.
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) return {};
    return r.arguments().first().toString();
}

bool hasOwner(const QDBusConnection &bus, const QString &name) {
    const QDBusMessage r = busCall(bus, QStringLiteral("NameHasOwner"), {name});
    // An error reply counts as no owner.
    return r.type() == QDBusMessage::ReplyMessage && !r.arguments().isEmpty() &&
           r.arguments().first().toBool();
}

bool activatable(const QDBusConnection &bus, const QString &name) {
    // The daemon lists the names it can start on request; an error reply counts as not
    // activatable.
    const QDBusMessage r = busCall(bus, QStringLiteral("ListActivatableNames"), {});
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) return false;
    return r.arguments().first().toStringList().contains(name);
}

// A process that is gone, or a zombie nobody has reaped yet.
bool processGone(qint64 pid) {
    // Signal 0 only tests whether the process exists. ESRCH means it does not; any other error,
    // such as no permission, means it exists, so it is not gone.
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return errno == ESRCH;
    // An existing process may be a zombie. Its state letter follows the last ')' of the command
    // name and a blank; the last ')' is used because the name may itself hold parentheses, as in
    // "12 (a) b) Z".
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // An unreadable stat counts as alive, so a waiting caller goes on until its deadline.
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray s = stat.readAll();
    const int close = s.lastIndexOf(')');
    return close > 0 && s.size() > close + 2 && s.at(close + 2) == 'Z';
}

QVariant toWire(char type, const QVariant &v) {
    // Converts by signature letter: 'i' narrows to a 32-bit integer, 's' to a string and 'd' to a
    // double; any other letter is sent wrapped as a variant.
    switch (type) {
    case 'i':
        return QVariant::fromValue<qint32>(v.toInt());
    case 's':
        return QVariant::fromValue<QString>(v.toString());
    case 'd':
        return QVariant::fromValue<double>(v.toDouble());
    default:
        return QVariant::fromValue(QDBusVariant(v));
    }
}

QVariant fromWire(char type, const QVariant &v) {
    switch (type) {
    case 'i':
        return QVariant::fromValue<qint32>(v.toInt());
    case 's':
        return QVariant::fromValue<QString>(v.toString());
    case 'd':
        return QVariant::fromValue<double>(v.toDouble());
    default:
        // Variant replies are unwrapped to their inner value; anything else is passed through as
        // it came.
        if (v.canConvert<QDBusVariant>()) return qvariant_cast<QDBusVariant>(v).variant();
        return v;
    }
}

bool isMainThread(QThread *t) {
    const QCoreApplication *app = QCoreApplication::instance();
    // Without an application object, every thread counts as the main one, so awaitReply blocks
    // rather than running an event loop.
    return !app || app->thread() == t;
}

// A call the server has not answered in this time fails as not answered (RPC_E_TIMEOUT).
constexpr int kCallTimeoutMs = 10000;
// How often a waiting call looks whether its thread was asked to stop.
constexpr int kCancelPollMs = 50;

// How many ResponsiveWaits the main thread holds.
int responsiveWaits = 0;

// Waits for the answer of a call. The main thread blocks, as in a plain synchronous call (the
// answer comes within kCallTimeoutMs whatever the server does), unless it holds a
// ResponsiveWaits: it then runs its event loop without user input until the answer is there.
// Any other thread also stops waiting when it is asked to (QThread::requestInterruption):
// `cancelled` is then true and the answer is abandoned.
QDBusMessage awaitReply(QDBusPendingCall &call, bool &cancelled) {
    cancelled = false;
    QThread *self = QThread::currentThread();
    const bool main = isMainThread(self);
    // A finished call, and a main-thread wait with no ResponsiveWaits held, skip the loop and go
    // straight to waitForFinished.
    if (!call.isFinished() && (!main || responsiveWaits > 0)) {
        QEventLoop loop;
        QDBusPendingCallWatcher watcher(call);
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        if (main) {
            // The check is repeated because the call may have finished before the watcher was
            // connected. User input is excluded, so windows repaint while clicks and keys wait.
            if (!call.isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
        } else {
            QTimer poll;
            // Every kCallTimeoutMs-independent tick of kCancelPollMs (50 ms), the loop quits if
            // the thread was asked to stop, so a cancel is noticed within about 50 ms.
            QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
                if (self->isInterruptionRequested()) loop.quit();
            });
            poll.start(kCancelPollMs);
            if (!call.isFinished() && !self->isInterruptionRequested()) loop.exec();
            // The loop ended without an answer only because the thread was asked to stop; the
            // empty message is returned, and the answer is never taken.
            if (!call.isFinished()) {
                cancelled = true;
                return {};
            }
        }
    }
    // Blocks until the answer or the timeout given to asyncCall, whichever comes first.
    call.waitForFinished();
    return call.reply();
}

// advise subscribes to these signals and unadvise drops them; both walk this one list, so the two
// stay paired.
const char *const eventSignals[] = {"OnChangeCarsLists", "OnReceiveOnlineData", "OnCloseServer",
                                    "OnChangeParameters", "OnEndComputing"};

// Bound to one unique owner name. Once gone_ is set, every call fails with RPC_E_DISCONNECTED
// without touching the bus.
class DBusServerObject final : public IKelvonAutomation,
                               public std::enable_shared_from_this<DBusServerObject> {
public:
    DBusServerObject(QDBusConnection bus, QString owner)
        : bus_(std::move(bus)), owner_(std::move(owner)) {}
    // Unsubscribes, so no signal reaches a receiver that belongs to a destroyed object.
    ~DBusServerObject() override { unadvise(); }

    HResult QueryInterface(const QUuid &iid, std::shared_ptr<IUnknown> &out) override {
        out.reset();
        if (iid != kelvon::IID_IKelvonAutomation) return E_NOINTERFACE;
        // The server is introspected only until it succeeds once; a failure is not remembered, so
        // the next query asks again.
        if (!interfaceChecked_) {
            QDBusMessage m = QDBusMessage::createMethodCall(
                owner_, QLatin1String(kelvon::ObjectPath),
                QStringLiteral("org.freedesktop.DBus.Introspectable"),
                QStringLiteral("Introspect"));
            QDBusPendingCall call = bus_.asyncCall(m, kCallTimeoutMs);
            bool cancelled = false;
            const QDBusMessage r = awaitReply(call, cancelled);
            if (cancelled) return RPC_E_CALL_CANCELED;
            if (r.type() != QDBusMessage::ReplyMessage) {
                const HResult h = fromDBusError(r.errorName(), r.errorMessage());
                // A missing member during introspection reads as the interface being absent.
                return h == DISP_E_MEMBERNOTFOUND ? E_NOINTERFACE : h;
            }
            const QString xml = r.arguments().value(0).toString();
            // A plain text search of the introspection XML for the interface element, by name.
            if (!xml.contains(QStringLiteral("<interface name=\"%1\"")
                                  .arg(QLatin1String(kelvon::InterfaceName))))
                return E_NOINTERFACE;
            interfaceChecked_ = true;
        }
        out = shared_from_this();
        return S_OK;
    }

    CallResult invoke(Entry entry, const QVariantList &args) override {
        // Once the owner is known to be gone, this fails at once, without a call.
        if (gone_) return {RPC_E_DISCONNECTED, {}};
        QDBusMessage m;
        // message refuses with E_INVALIDARG when the argument count differs from the entry's
        // signature.
        if (HResult h = message(entry, args, m); failed(h)) return {h, {}};
        QDBusPendingCall call = bus_.asyncCall(m, kCallTimeoutMs);
        bool cancelled = false;
        const QDBusMessage reply = awaitReply(call, cancelled);
        if (cancelled) return {RPC_E_CALL_CANCELED, {}};
        return result(entry, reply);
    }

    QList<CallResult> invokePipelined(const QList<Call> &calls) override {
        QList<CallResult> out;
        out.reserve(calls.size());
        if (gone_) {
            for (qsizetype i = 0; i < calls.size(); ++i)
                out.append(CallResult{RPC_E_DISCONNECTED, {}});
            return out;
        }
        // Every call goes out before the first answer is taken; the bus keeps their order and
        // the server answers them one after another.
        QList<std::optional<QDBusPendingCall>> pending;
        QList<HResult> early;
        pending.reserve(calls.size());
        for (const Call &c : calls) {
            QDBusMessage m;
            const HResult h = message(c.entry, c.args, m);
            early.append(h);
            pending.append(
                failed(h) ? std::nullopt
                          : std::optional<QDBusPendingCall>(bus_.asyncCall(m, kCallTimeoutMs)));
        }
        bool cancelled = false;
        for (qsizetype i = 0; i < calls.size(); ++i) {
            if (!pending[i]) {
                out.append(CallResult{early[i], {}});
                continue;
            }
            const QDBusMessage reply =
                cancelled ? QDBusMessage() : awaitReply(*pending[i], cancelled);
            if (cancelled) {
                out.append(CallResult{RPC_E_CALL_CANCELED, {}});
                continue;
            }
            out.append(result(calls[i].entry, reply));
        }
        return out;
    }

    void advise(EventSink sink, std::function<void()> gone) override {
        // A second advise replaces the first subscription.
        unadvise();
        receiver_ = std::make_unique<detail::SignalReceiver>(std::move(sink), [this, gone] {
            // gone_ is set before the caller's handler runs, so calls the handler makes fail at
            // once.
            gone_ = true;
            if (gone) gone();
        });
        for (const char *name : eventSignals) {
            bus_.connect(owner_, QLatin1String(kelvon::ObjectPath),
                         QLatin1String(kelvon::EventsInterfaceName), QLatin1String(name),
                         receiver_.get(), SLOT(onSignal(QDBusMessage)));
        }
        // The watcher is a child of the receiver, so it is deleted with it.
        auto *watcher = new QDBusServiceWatcher(
            owner_, bus_, QDBusServiceWatcher::WatchForUnregistration, receiver_.get());
        QObject::connect(watcher, &QDBusServiceWatcher::serviceUnregistered, receiver_.get(),
                         &detail::SignalReceiver::onOwnerLeft);
        // The owner may have left before the watcher was in place.
        if (!hasOwner(bus_, owner_)) gone_ = true;
    }

    void unadvise() override {
        if (!receiver_) return;
        // Only a live connection is asked to drop the subscriptions.
        if (bus_.isConnected()) {
            for (const char *name : eventSignals) {
                bus_.disconnect(owner_, QLatin1String(kelvon::ObjectPath),
                                QLatin1String(kelvon::EventsInterfaceName), QLatin1String(name),
                                receiver_.get(), SLOT(onSignal(QDBusMessage)));
            }
        }
        // Clearing the callbacks makes any signal still queued for the receiver do nothing.
        receiver_->clear();
        // An event handler may unsubscribe from inside the receiver's own slot.
        if (receiver_->busy())
            receiver_.release()->deleteLater();
        else
            receiver_.reset();
    }

    bool gone() const override { return gone_; }
    // gone only knows what has been seen; this also asks the bus whether the owner is still there.
    bool stillThere() override { return !gone_ && hasOwner(bus_, owner_); }
    QString address() const override { return owner_; }

private:
    HResult message(Entry entry, const QVariantList &args, QDBusMessage &m) const {
        const kelvon::EntryInfo &info = kelvon::entryInfo(entry);
        const QByteArray sig(info.inSig);
        // A signature of "is" with three arguments gives E_INVALIDARG, and no message is built.
        if (args.size() != sig.size()) return E_INVALIDARG;
        m = QDBusMessage::createMethodCall(owner_, QLatin1String(kelvon::ObjectPath),
                                           QLatin1String(kelvon::InterfaceName),
                                           QLatin1String(info.name));
        QVariantList wire;
        wire.reserve(args.size());
        for (qsizetype i = 0; i < args.size(); ++i)
            wire.append(toWire(sig.at(i), args[i]));
        m.setArguments(wire);
        return S_OK;
    }

    CallResult result(Entry entry, const QDBusMessage &reply) {
        if (reply.type() == QDBusMessage::ReplyMessage) {
            const kelvon::EntryInfo &info = kelvon::entryInfo(entry);
            // For entries that are not reads, the reply's content is ignored, and the result is
            // S_OK with no value.
            if (info.kind != kelvon::Kind::Read) return {S_OK, {}};
            if (reply.arguments().isEmpty()) return {DISP_E_TYPEMISMATCH, {}};
            // The first letter of the output signature decides how the first reply argument is
            // converted.
            return {S_OK, fromWire(info.outSig[0], reply.arguments().first())};
        }
        const QString name = reply.errorName();
        HResult h = fromDBusError(name, reply.errorMessage());
        const QString description = kp::hr::descriptionOf(name, reply.errorMessage());
        // We talk to a unique name: "no owner" means the server we held has left the bus.
        if (h == RPC_S_SERVER_UNAVAILABLE || h == RPC_E_DISCONNECTED ||
            (h == RPC_E_TIMEOUT && !hasOwner(bus_, owner_))) {
            gone_ = true;
            h = RPC_E_DISCONNECTED;
        }
        return {h, {}, description};
    }

    QDBusConnection bus_;
    QString owner_;
    bool interfaceChecked_ = false;
    std::atomic<bool> gone_{false};
    std::unique_ptr<detail::SignalReceiver> receiver_;
};

class SessionBusLink final : public Link {
public:
    // Tries three sources in order: a running server, one the bus can start, and an executable in
    // the program's folder. Each success returns an object bound to the unique owner name just
    // found.
    std::shared_ptr<IUnknown> GetServer(const QUuid &classId) override {
        QDBusConnection bus = QDBusConnection::sessionBus();
        // No session bus gives RPC_S_SERVER_UNAVAILABLE, whose text asks the operator to log in
        // again.
        if (!bus.isConnected()) throw serverSysError(RPC_S_SERVER_UNAVAILABLE, classId);
        const QString name = QLatin1String(kelvon::ServiceName);

        // 1. The running server.
        QString owner = nameOwner(bus, name);
        if (!owner.isEmpty()) return std::make_shared<DBusServerObject>(bus, owner);

        // 2. A server the bus knows how to start.
        if (activatable(bus, name)) {
            const QDBusMessage r =
                busCall(bus, QStringLiteral("StartServiceByName"), {name, quint32(0)});
            owner = nameOwner(bus, name);
            if (!owner.isEmpty()) return std::make_shared<DBusServerObject>(bus, owner);
            Q_UNUSED(r);
            // If the name is activatable but has no owner after the start request, this fails; it
            // does not go on to the executable.
            throw serverSysError(CO_E_SERVER_EXEC_FAILURE, classId);
        }

        // 3. kelvon-monitor beside our own executable, waited for at most 10 s.
        const QString exe = kp::appDir() + QStringLiteral("/kelvon-monitor");
        const QFileInfo fi(exe);
        // A missing or non-executable file gives REGDB_E_CLASSNOTREG, the text saying the server
        // cannot be found in the program's folder.
        if (!fi.isFile() || !fi.isExecutable()) throw serverSysError(REGDB_E_CLASSNOTREG, classId);
        qint64 pid = 0;
        if (!QProcess::startDetached(exe, {}, QString(), &pid))
            throw serverSysError(CO_E_SERVER_EXEC_FAILURE, classId);
        // Polls every 10 ms until the name has an owner, the 10 s deadline passes, or the process
        // has exited or become a zombie; an exiting server ends the wait at once.
        QDeadlineTimer deadline(10000);
        while (true) {
            owner = nameOwner(bus, name);
            if (!owner.isEmpty()) return std::make_shared<DBusServerObject>(bus, owner);
            if (deadline.hasExpired() || processGone(pid)) break;
            QThread::msleep(10);
        }
        // A server that is alive but never took the name is of no use to anyone.
        if (!processGone(pid)) ::kill(static_cast<pid_t>(pid), SIGTERM);
        throw serverSysError(CO_E_SERVER_EXEC_FAILURE, classId);
    }
};

} // namespace

ResponsiveWaits::ResponsiveWaits() {
    Q_ASSERT(isMainThread(QThread::currentThread()));
    // The counter is changed only on the main thread, and awaitReply reads it only there.
    ++responsiveWaits;
}

// Instances nest: the event-loop wait lasts while any of them is alive.
ResponsiveWaits::~ResponsiveWaits() { --responsiveWaits; }

std::shared_ptr<Link> sessionBusLink() {
    // A function-local static, initialised once on the first call, whichever thread makes it;
    // every caller shares this one link.
    static std::shared_ptr<Link> link = std::make_shared<SessionBusLink>();
    return link;
}

} // namespace kp::server
