/*
 * Answers D-Bus method calls by hand in handleMessage: the kelvon interface, an admin Reload and
 * an optional test interface. handleMessage checks the interface, member and signature before
 * dispatch maps each entry onto the loaded fleet or onto the computation. The fleet comes from the
 * Store when the data folder holds one, and from the demo fleet otherwise. Clients pick a group,
 * then a car, by 1-based index, and choosing a group clears the car. StartComputing drops any
 * earlier run and starts a worker through QtConcurrent, which shares only the percents and cancel
 * atomics and the hold block; the watcher's finished signal, matched by generation, stores the
 * trip that ExportListToFile then writes.
 */
#include "monitor/MonitorServer.h"

#include "monitor/DemoFleet.h"
#include "monitor/Export.h"
#include "monitor/ServerTime.h"
#include "monitor/Store.h"
#include "monitor/TestInterface.h"

#include "server/HResult.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <cstdlib>
#include <unistd.h>

namespace kp::monitor {

using kelvon::Entry;
using namespace kp::hr;

namespace {

// A period longer than this is refused: nobody counts passengers over decades.
constexpr double kMaxPeriodDays = 1000;

// For out-signature type 'v' the value is wrapped in QDBusVariant so it goes out as a variant; any
// other type is sent as the QVariant holds it.
QVariant wire(char type, const QVariant &v) {
    if (type == 'v') return QVariant::fromValue(QDBusVariant(v));
    return v;
}

// canonicalFilePath is empty for a path that does not exist, so the fallback still lets two
// spellings of the same missing folder compare equal, e.g. /data/./x and /data/x.
QString canonical(const QString &dir) {
    const QFileInfo fi(dir);
    const QString c = fi.canonicalFilePath();
    return c.isEmpty() ? QDir::cleanPath(fi.absoluteFilePath()) : c;
}

} // namespace

// percents_ and cancel_ are shared pointers so that a worker keeps its own copies, and
// dropComputation can swap in fresh ones without touching a run still in progress.
MonitorServer::MonitorServer(ServerOptions options, QDBusConnection bus)
    : options_(std::move(options)), bus_(std::move(bus)),
      percents_(std::make_shared<std::atomic<int>>(0)),
      cancel_(std::make_shared<std::atomic<bool>>(false)) {
    // A server whose bus is gone serves nobody: quit rather than live on, re-parented.
    bus_.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
                 QStringLiteral("org.freedesktop.DBus.Local"), QStringLiteral("Disconnected"), this,
                 SLOT(onBusDisconnected()));
    // Polling every 500 ms catches a lost connection as well as the Disconnected signal does; both
    // paths end in busLost().
    auto *check = new QTimer(this);
    connect(check, &QTimer::timeout, this, [this] {
        if (!bus_.isConnected()) onBusDisconnected();
    });
    check->start(500);
}

// Cancels the worker, wakes it if the hold keeps it waiting, and blocks until the current
// watcher's future has finished.
MonitorServer::~MonitorServer() {
    cancel_->store(true);
    {
        const std::lock_guard lock(hold_->mutex);
        hold_->wake.notify_all();
    }
    if (watcher_) watcher_->waitForFinished();
}

void MonitorServer::onBusDisconnected() { emit busLost(); }

// fleet_ and demo_ are assigned only after loading succeeds, so an exception from the Store leaves
// both as they were; reload relies on this.
void MonitorServer::loadFleet() {
    if (Store::exists(options_.dataDir)) {
        Store store(options_.dataDir, false);
        fleet_ = store.loadFleet();
        demo_ = false;
    } else {
        fleet_ = demo::fleet();
        demo_ = true;
    }
}

// Only the kelvon object path is described. The extra interfaces list exactly the members that
// handleMessage and handleTestCall accept, and the test interface appears only when it is enabled.
QString MonitorServer::introspect(const QString &path) const {
    if (path != QLatin1String(kelvon::ObjectPath)) return {};
    QString xml = kelvon::introspectionXml() +
                  QStringLiteral("  <interface name=\"%1\">\n"
                                 "    <method name=\"Reload\">\n"
                                 "      <arg name=\"DataDir\" type=\"s\" direction=\"in\"/>\n"
                                 "      <arg name=\"Changed\" type=\"b\" direction=\"out\"/>\n"
                                 "    </method>\n"
                                 "  </interface>\n")
                      .arg(QLatin1String(kelvon::AdminInterfaceName));
    if (options_.testInterface)
        xml += QStringLiteral("  <interface name=\"%1\">\n"
                              "    <method name=\"State\">\n"
                              "      <arg name=\"State\" type=\"s\" direction=\"out\"/>\n"
                              "    </method>\n"
                              "    <method name=\"Release\">\n"
                              "      <arg name=\"WasHeld\" type=\"b\" direction=\"out\"/>\n"
                              "    </method>\n"
                              "    <method name=\"Stall\"/>\n"
                              "    <method name=\"StalledCalls\">\n"
                              "      <arg name=\"Count\" type=\"i\" direction=\"out\"/>\n"
                              "    </method>\n"
                              "    <method name=\"Resume\"/>\n"
                              "  </interface>\n")
                   .arg(QLatin1String(TestInterfaceName));
    return xml;
}

// Event numbers without a name are dropped silently; the signal carries no arguments.
void MonitorServer::emitEvent(int dispId) {
    const char *name = kelvon::eventName(dispId);
    if (!name) return;
    bus_.send(QDBusMessage::createSignal(QLatin1String(kelvon::ObjectPath),
                                         QLatin1String(kelvon::EventsInterfaceName),
                                         QLatin1String(name)));
}

// The flush makes sure the close signal has left before the caller goes on.
void MonitorServer::announceClose() {
    emitEvent(kelvon::DISPID_OnCloseServer);
    flushToBus();
}

void MonitorServer::flushToBus() {
    // The bus handles our messages in order: once it has answered this, everything sent before
    // it is out.
    QDBusMessage ping = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    // Blocks for at most 2000 ms; the answer itself is ignored.
    bus_.call(ping, QDBus::Block, 2000);
}

// Returns false for anything but method calls and for foreign interfaces, leaving them to other
// handlers; every call it accepts is either answered or stalled. An empty interface name counts as
// the kelvon interface.
bool MonitorServer::handleMessage(const QDBusMessage &message, const QDBusConnection &connection) {
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    const QString iface = message.interface();
    auto send = [&](const Reply &r, char outType) {
        // Successes are not answered when the caller wants no reply, but errors always are; every
        // error carries the HRESULT's text under a single error name.
        if (message.isReplyRequired() == false && succeeded(r.hr)) return;
        if (failed(r.hr)) {
            connection.send(message.createErrorReply(QLatin1String(kelvon::HResultErrorName),
                                                     errorMessage(r.hr, r.text)));
        } else if (outType) {
            connection.send(message.createReply(wire(outType, r.value)));
        } else {
            connection.send(message.createReply());
        }
    };

    if (iface == QLatin1String(kelvon::AdminInterfaceName)) {
        // The admin interface has a single member, Reload, taking one string.
        if (message.member() != QLatin1String("Reload") ||
            message.signature() != QLatin1String("s")) {
            connection.send(message.createErrorReply(QDBusError::UnknownMethod,
                                                     QStringLiteral("нет такого метода")));
            return true;
        }
        const Reply r = reload(message.arguments().value(0).toString());
        send(r, 'b');
        return true;
    }
    if (iface == QLatin1String(TestInterfaceName))
        return options_.testInterface && handleTestCall(message, connection);
    if (!iface.isEmpty() && iface != QLatin1String(kelvon::InterfaceName)) return false;
    // Stalling happens before the member is looked up, so unknown or badly typed calls are held
    // too and are judged only when stallEnded replays them.
    if (stalled_) {
        // Testing aid: the call waits, unanswered, as with a server that stopped.
        message.setDelayedReply(true);
        stalledCalls_.append(message);
        return true;
    }

    const std::optional<Entry> entry = kelvon::entryByName(message.member());
    if (!entry) {
        connection.send(message.createErrorReply(
            QDBusError::UnknownMethod,
            QStringLiteral("в %1 нет элемента %2")
                .arg(QLatin1String(kelvon::InterfaceName), message.member())));
        return true;
    }
    const kelvon::EntryInfo &info = kelvon::entryInfo(*entry);
    // The signature must match the entry's input signature exactly; no conversion is tried.
    if (message.signature() != QLatin1String(info.inSig)) {
        connection.send(message.createErrorReply(
            QDBusError::InvalidArgs,
            QStringLiteral("%1 принимает (%2), а не (%3)")
                .arg(QLatin1String(info.name), QLatin1String(info.inSig), message.signature())));
        return true;
    }
    // Testing aid: the server goes away unannounced instead of answering this call.
    if (options_.exitAfter >= 0 && calls_ >= options_.exitAfter) {
        flushToBus(); // the answers already given do arrive
        ::_exit(3);
    }
    ++calls_;

    Reply r;
    // A configured failure replaces the real work, so the entry's side effects do not happen.
    if (auto f = options_.failEntries.constFind(int(*entry));
        f != options_.failEntries.constEnd()) {
        r = {*f, {}, QStringLiteral("сбой %1 задан для проверки").arg(QLatin1String(info.name))};
    } else {
        r = dispatch(*entry, message.arguments());
    }
    // Read entries answer with one value of the first type in their out-signature; other entries
    // answer with an empty reply.
    send(r, info.kind == kelvon::Kind::Read ? info.outSig[0] : 0);
    return true;
}

// groupIndex_ is 1-based; 0, or anything past the end, means no group is selected.
const Group *MonitorServer::currentGroup() const {
    if (groupIndex_ < 1 || groupIndex_ > fleet_.size()) return nullptr;
    return &fleet_[groupIndex_ - 1];
}

// A car exists only under a valid group, again chosen by the 1-based carIndex_.
const Vehicle *MonitorServer::currentCar() const {
    const Group *g = currentGroup();
    if (!g || carIndex_ < 1 || carIndex_ > g->vehicles.size()) return nullptr;
    return &g->vehicles[carIndex_ - 1];
}

// Group and car entries answer with the no-group or no-car error when nothing is selected; setters
// refuse out-of-range indexes and leave the selection unchanged.
MonitorServer::Reply MonitorServer::dispatch(Entry e, const QVariantList &args) {
    const Reply noGroup{KELVON_E_NOGROUP, {}, QStringLiteral("группа не выбрана")};
    const Reply noCar{KELVON_E_NOCAR, {}, QStringLiteral("ТС не выбрано")};
    auto text = [](const QString &s) { return Reply{S_OK, QVariant::fromValue(s), {}}; };
    auto number = [](qint32 v) { return Reply{S_OK, QVariant::fromValue(v), {}}; };
    const Group *g = currentGroup();
    const Vehicle *v = currentCar();

    switch (e) {
    case Entry::get_GroupsNum:
        return number(qint32(fleet_.size()));
    case Entry::set_GroupIndex: {
        const int i = args.value(0).toInt();
        if (i < 1 || i > fleet_.size())
            return {DISP_E_BADINDEX,
                    {},
                    QStringLiteral("группы %1 нет, их %2").arg(i).arg(fleet_.size())};
        groupIndex_ = i;
        // A new group makes the old car index meaningless, so the client must choose the car
        // again.
        carIndex_ = 0;
        return {};
    }
    case Entry::get_GroupCarsNum:
        return g ? number(qint32(g->vehicles.size())) : noGroup;
    case Entry::set_CarIndex: {
        if (!g) return noGroup;
        const int i = args.value(0).toInt();
        if (i < 1 || i > g->vehicles.size())
            return {DISP_E_BADINDEX,
                    {},
                    QStringLiteral("ТС %1 нет, их %2").arg(i).arg(g->vehicles.size())};
        carIndex_ = i;
        return {};
    }
    case Entry::get_GroupName:
        return g ? text(g->name) : noGroup;
    case Entry::get_GroupAddress:
        return g ? text(g->address) : noGroup;
    case Entry::get_GroupContacts:
        return g ? text(g->contacts) : noGroup;
    case Entry::get_GroupFileName:
        return g ? text(g->fileName) : noGroup;
    case Entry::get_CarDevice:
        return v ? number(v->device) : noCar;
    case Entry::get_CarModel:
        return v ? text(v->model) : noCar;
    case Entry::get_CarNumber:
        return v ? text(v->number) : noCar;
    case Entry::get_CarAlias:
        return v ? text(v->alias) : noCar;
    case Entry::get_CarTelNum:
        return v ? text(v->telNum) : noCar;
    case Entry::get_CarCheckPointsFile:
        return v ? text(v->checkPointsFile) : noCar;
    case Entry::get_CarRoute:
        return v ? text(v->route) : noCar;
    case Entry::get_CarDrivers:
        return v ? text(v->drivers) : noCar;
    case Entry::SetGroupIndexByFileName: {
        const QString name = args.value(0).toString();
        // The first group with that file name wins; selecting a group by file name also clears the
        // car.
        for (qsizetype i = 0; i < fleet_.size(); ++i) {
            if (fleet_[i].fileName == name) {
                groupIndex_ = int(i + 1);
                carIndex_ = 0;
                return {};
            }
        }
        return {E_INVALIDARG, {}, QStringLiteral("нет группы с файлом %1").arg(name)};
    }
    case Entry::StartComputing:
        return startComputing(args);
    case Entry::get_ComputingBusy:
        return number(busy_ ? 1 : 0);
    case Entry::get_ComputingPercents:
        return number(percents_->load());
    case Entry::get_TripsNum:
        // While a run is busy there is no trip to count, so the answer is 0.
        return number(busy_ ? 0 : tripsNum_);
    case Entry::set_TripIndex: {
        if (busy_) return {KELVON_E_BUSY, {}, QStringLiteral("идет расчет")};
        const int i = args.value(0).toInt();
        if (i < 1 || i > tripsNum_)
            return {
                DISP_E_BADINDEX, {}, QStringLiteral("рейса %1 нет, их %2").arg(i).arg(tripsNum_)};
        tripIndex_ = i;
        return {};
    }
    case Entry::ExportListToFile:
        return exportList(args);
    case Entry::get_CurrentCarDevice:
        // The vehicle whose computation an export writes; 0 when there is none.
        return number(computedDevice_);
    // Known entries that the switch does not handle answer E_NOTIMPL with the entry's name.
    default:
        return {E_NOTIMPL,
                {},
                QStringLiteral("%1 не поддерживается").arg(QLatin1String(kelvon::entryName(e)))};
    }
}

// A folder other than the server's own is acknowledged as unchanged without loading anything; both
// paths are compared after canonical().
MonitorServer::Reply MonitorServer::reload(const QString &dataDir) {
    if (canonical(dataDir) != canonical(options_.dataDir)) return {S_OK, false, {}};
    const Fleet before = fleet_;
    const bool wasDemo = demo_;
    try {
        loadFleet();
    } catch (const kp::Exception &e) {
        // The old fleet stays in use, since loadFleet assigns only after success.
        return {E_FAIL, {}, e.message()};
    }
    // A database appearing in a folder that served the demo fleet changes demo_, and so counts as
    // a change even if its fleet equals the demo one. The computation is left as it is either way.
    const bool changed = fleet_ != before || demo_ != wasDemo;
    if (changed) {
        // Indexes into the old lists mean nothing in the new ones.
        groupIndex_ = 0;
        carIndex_ = 0;
        emitEvent(kelvon::DISPID_OnChangeCarsLists);
    }
    return {S_OK, changed, {}};
}

// Bumping generation_ makes computationDone ignore the finished signal of the abandoned run, and
// the fresh cancel and percents objects keep that run's late writes away from the next one.
void MonitorServer::dropComputation() {
    // Abandon a computation still running; its result is never used.
    cancel_->store(true);
    {
        const std::lock_guard lock(hold_->mutex);
        hold_->wake.notify_all(); // a held computation sees its cancellation
    }
    workDone_ = false;
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    percents_ = std::make_shared<std::atomic<int>>(0);
    ++generation_;
    busy_ = false;
    computed_ = false;
    tripsNum_ = 0;
    tripIndex_ = 0;
    computedDevice_ = 0;
    trip_.clear();
    // The old watcher is cut off from this object and deletes itself once its future finishes, or
    // right away if it already has.
    if (watcher_) {
        watcher_->disconnect(this);
        connect(watcher_, &QFutureWatcherBase::finished, watcher_, &QObject::deleteLater);
        if (watcher_->isFinished()) watcher_->deleteLater();
        watcher_ = nullptr;
    }
}

MonitorServer::Reply MonitorServer::startComputing(const QVariantList &args) {
    // Whatever becomes of this request, the previous computation is gone first: a refused
    // request leaves no trip to export, never the previous vehicle's.
    dropComputation();
    // Arguments in order: group file, device, start time, end time, channel.
    const QString groupFile = args.value(0).toString();
    const qint32 device = args.value(1).toInt();
    const QString startText = args.value(2).toString();
    const QString endText = args.value(3).toString();
    const QString channel = args.value(4).toString();

    const Group *group = nullptr;
    // Without a break, the last group with a matching file name is used; the vehicle search below
    // works the same way.
    for (const Group &g : fleet_) {
        if (g.fileName == groupFile) group = &g;
    }
    if (!group) return {E_INVALIDARG, {}, QStringLiteral("нет группы с файлом %1").arg(groupFile)};
    const Vehicle *vehicle = nullptr;
    for (const Vehicle &v : group->vehicles) {
        if (v.device == device) vehicle = &v;
    }
    if (!vehicle)
        return {
            E_INVALIDARG, {}, QStringLiteral("ТС %1 нет в группе %2").arg(device).arg(groupFile)};
    const std::optional<double> from = parseServerTime(startText);
    const std::optional<double> to = parseServerTime(endText);
    if (!from || !to)
        return {E_INVALIDARG,
                {},
                QStringLiteral("время задается как дд.мм.гггг чч:мм:сс: %1, %2")
                    .arg(startText, endText)};
    // The period is measured in day numbers, so the limit is 1000 days; an end before the start is
    // not refused here.
    if (*to - *from > kMaxPeriodDays)
        return {
            E_INVALIDARG,
            {},
            QStringLiteral("период длиннее %1 дней; разбейте его на части").arg(kMaxPeriodDays)};
    if (!isChannel(channel))
        return {E_INVALIDARG, {}, QStringLiteral("канал %1 — ни GSM, ни USB").arg(channel)};

    // The generation at start ties the finished signal to this run.
    const quint64 generation = generation_;
    busy_ = true;
    computedDevice_ = device;

    const bool demo = demo_;
    const QString dataDir = options_.dataDir;
    const int slowMs = options_.slowComputingMs;
    const bool neverFinish = options_.neverFinish;
    auto percents = percents_;
    auto cancel = cancel_;
    std::shared_ptr<Hold> hold = options_.holdComputing ? hold_ : nullptr;
    // The worker copies everything it needs by value and never touches the server object, so the
    // server's fields can change while it runs.
    auto work = [=]() -> QList<Record> {
        QList<Record> out;
        // Loading is the first half of the work, going through the records the second.
        auto loaded = [&](int share) {
            percents->store(share / 2);
            return !cancel->load();
        };
        try {
            if (demo) {
                out = demo::records(device, channel, *from, *to, loaded);
            } else {
                Store store(dataDir, false);
                out = store.records(device, channel, *from, *to);
            }
        } catch (const kp::Exception &) {
            out.clear();
        }
        if (hold) {
            // Testing aid: the records are loaded; wait here until the test releases us.
            std::unique_lock lock(hold->mutex);
            percents->store(50);
            const quint64 ticket = hold->releases;
            ++hold->waiting;
            hold->wake.wait(lock, [&] { return hold->releases != ticket || cancel->load(); });
            if (hold->releases == ticket) --hold->waiting; // cancelled; a release counted us
        }
        // The second half runs from 50 to 100 in 51 steps, each sleeping slowMs/51 ms, so it takes
        // about slowMs in all; with neverFinish it stops at 99, and a cancel ends it at once.
        for (int p = 50; p <= (neverFinish ? 99 : 100) && !cancel->load(); ++p) {
            percents->store(p);
            if (slowMs > 0) QThread::usleep(static_cast<unsigned long>(slowMs) * 1000 / 51);
        }
        return out;
    };

    // Both the watcher's parent and the context of its finished connection are this object, so
    // dropComputation can cut the connection with disconnect(this).
    watcher_ = new QFutureWatcher<QList<Record>>(this);
    connect(watcher_, &QFutureWatcherBase::finished, this,
            [this, generation] { computationDone(generation); });
    watcher_->setFuture(QtConcurrent::run(work));
    return {};
}

// Returns early for a stale run or when no watcher is left. With records, the whole period becomes
// one trip; without them there is none. percents is forced to 100, and OnEndComputing is sent
// last, once the state is final.
void MonitorServer::computationDone(quint64 generation) {
    if (generation != generation_ || !watcher_) return;
    QList<Record> result = watcher_->result();
    watcher_->deleteLater();
    watcher_ = nullptr;
    workDone_ = true;
    if (options_.neverFinish) return; // testing aid: ComputingBusy stays non-zero
    trip_ = std::move(result);
    tripsNum_ = trip_.isEmpty() ? 0 : 1;
    computed_ = true;
    percents_->store(100);
    busy_ = false;
    emitEvent(kelvon::DISPID_OnEndComputing);
}

// The test interface: what a test waits for instead of a time, and what it releases.
bool MonitorServer::handleTestCall(const QDBusMessage &message, const QDBusConnection &connection) {
    const QString member = message.member();
    // Every test member takes no arguments.
    if (!message.signature().isEmpty()) {
        connection.send(message.createErrorReply(
            QDBusError::InvalidArgs, QStringLiteral("%1 takes no arguments").arg(member)));
        return true;
    }
    if (member == QLatin1String("State")) {
        connection.send(message.createReply(computationState()));
    } else if (member == QLatin1String("Release")) {
        connection.send(message.createReply(releaseHeld()));
    } else if (member == QLatin1String("Stall")) {
        stalled_ = true;
        connection.send(message.createReply());
    } else if (member == QLatin1String("StalledCalls")) {
        connection.send(message.createReply(qint32(stalledCalls_.size())));
    } else if (member == QLatin1String("Resume")) {
        // Resume is answered before the held calls are replayed, so its reply goes out ahead of
        // theirs.
        connection.send(message.createReply());
        stallEnded();
    } else {
        connection.send(
            message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("no such method")));
    }
    return true;
}

// "idle": no computation (none started, or the last one refused or abandoned); "running";
// "held": waiting to be released; "finished": its worker returned (with --never-finish the
// server still says busy).
QString MonitorServer::computationState() const {
    // finished is checked first because workDone_ stays set after the watcher is gone, until
    // dropComputation clears it.
    if (workDone_) return QStringLiteral("finished");
    if (!watcher_) return QStringLiteral("idle");
    // waiting is shared with the worker, so it is read under the hold's mutex.
    const std::lock_guard lock(hold_->mutex);
    return hold_->waiting > 0 ? QStringLiteral("held") : QStringLiteral("running");
}

bool MonitorServer::releaseHeld() {
    const std::lock_guard lock(hold_->mutex);
    const bool held = hold_->waiting > 0;
    // From now on nobody is held, even before the released workers wake.
    hold_->waiting = 0;
    // The count rises even when nobody is waiting; a worker that arrives later takes the new count
    // as its ticket and is not released by this call.
    ++hold_->releases;
    hold_->wake.notify_all();
    return held;
}

// The stalled calls are answered now, in the order they came.
void MonitorServer::stallEnded() {
    stalled_ = false;
    // The list is emptied before the replay, and the replies go over bus_ whatever connection the
    // calls came in on.
    const QList<QDBusMessage> calls = std::exchange(stalledCalls_, {});
    for (const QDBusMessage &m : calls)
        handleMessage(m, bus_);
}

// Arguments in order: absolute file path, list name, list kind, first trip, trip count.
MonitorServer::Reply MonitorServer::exportList(const QVariantList &args) {
    const QString path = args.value(0).toString();
    const QString list = args.value(1).toString();
    const QString kind = args.value(2).toString();
    const int firstTrip = args.value(3).toInt();
    const int tripsCount = args.value(4).toInt();

    if (path.isEmpty() || QFileInfo(path).isRelative())
        return {E_INVALIDARG, {}, QStringLiteral("путь должен быть полным: %1").arg(path)};
    if (list.compare(QLatin1String("data_counters"), Qt::CaseInsensitive) != 0)
        return {KELVON_E_UNKNOWNLIST, {}, QStringLiteral("нет списка %1").arg(list)};
    // num12 exports the inputs starting at 1 and num34 those starting at 3; names are compared
    // case-insensitively.
    int firstInput = 0;
    if (kind.compare(QLatin1String("num12"), Qt::CaseInsensitive) == 0) firstInput = 1;
    if (kind.compare(QLatin1String("num34"), Qt::CaseInsensitive) == 0) firstInput = 3;
    if (!firstInput)
        return {KELVON_E_UNKNOWNLIST, {}, QStringLiteral("нет вида списка %1").arg(kind)};
    // The argument checks come before the state checks, so a bad name is reported even while a run
    // is busy.
    if (busy_) return {KELVON_E_BUSY, {}, QStringLiteral("расчет еще идет")};
    if (!computed_ || tripsNum_ < 1)
        return {KELVON_E_NODATA, {}, QStringLiteral("нет рассчитанного рейса")};
    // With one trip computed, only first trip 1 with count 1 passes; first trip 1 with count 2
    // gives last trip 2, which is past tripsNum_.
    if (firstTrip < 1 || tripsCount < 1 || firstTrip + tripsCount - 1 > tripsNum_)
        return {E_INVALIDARG,
                {},
                QStringLiteral("рейсов с %1 по %2 нет, их %3")
                    .arg(firstTrip)
                    .arg(firstTrip + tripsCount - 1)
                    .arg(tripsNum_)};

    QString error;
    const ExportStyle style{options_.realCounters, options_.truncatedExport};
    // The writer's HRESULT and error text go back to the caller unchanged.
    const kp::HResult h = writeCounterTable(path, trip_, firstInput, style, &error);
    return {h, {}, error};
}

} // namespace kp::monitor
