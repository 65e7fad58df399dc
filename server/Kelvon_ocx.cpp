/*
 * Client side of the monitoring server's automation interface, reached over a bus link.
 * TKelvonAutomation connects lazily through GetDefaultInterface and subscribes to events and to
 * the server leaving. Every read goes through checkedValue, which passes failures to
 * CheckServerResult; that function asks the operator and then throws, breaks into a debugger, or
 * lets the read continue with an empty value. serverGone_, goneReported_ and silenceReported_ make
 * a lost or silent server get reported once per connection; ConnectTo and reconnect reset them.
 * Property accessors are generated from Kelvon_tlb.inc through the KP_ macros.
 */
#include "server/Kelvon_ocx.h"

#include "server/HResult.h"
#include "server/HrPrompt.h"

#include <QMetaObject>
#include <QMutex>

using kp::HResult;
using kp::kelvon::Entry;
using namespace kp::hr;

namespace {

const QString clientFile = QStringLiteral("Kelvon_ocx.cpp");
const QString tableFile = QStringLiteral("Kelvon_tlb.inc");

QMutex serverDataLock;
TServerData &sharedServerData() {
    static TServerData data;
    return data;
}

// The value a read yields when it failed and the user chose to go on.
QVariant emptyValue(char valueType) {
    switch (valueType) {
    case 'i':
        return QVariant::fromValue<qint32>(0);
    case 's':
        return QVariant::fromValue<QString>(QString());
    case 'd':
        return QVariant::fromValue<double>(0.0);
    default:
        return QVariant();
    }
}

} // namespace

namespace kp::server {

// With table text the result reads "'call': text @ file/line". Otherwise it shows hex and signed
// decimal: KELVON_E_NOGROUP gives "(call) Error: 80040201 (-2147220991) @ file/line".
QString serverResultReport(HResult hr, const QString &callText, const QString &file, int line) {
    const QString sys = systemText(hr);
    if (!sys.isEmpty()) {
        return QStringLiteral("'%1': %2 @ %3/%4").arg(callText, sys, file, QString::number(line));
    }
    return QStringLiteral("(%1) Error: %2 (%3) @ %4/%5")
        .arg(callText, hex(hr), QString::number(hr), file, QString::number(line));
}

} // namespace kp::server

// Non-negative codes return at once with no prompt. "Yes" throws with the report but without the
// question. "Cancel" and "No" both return the failure code, so the caller must still handle it.
HResult CheckServerResult(HResult hr, const QString &callText, const QString &file, int line) {
    if (hr >= 0) return hr;
    const QString report = kp::server::serverResultReport(hr, callText, file, line);
    const QString text =
        report +
        QStringLiteral("\nНажмите «Да», чтобы прервать операцию, «Нет», чтобы продолжить ее, "
                       "«Отмена», чтобы перейти к отладке");
    switch (kp::server::askHrCheck(text)) {
    case kp::Answer::Yes:
        throw kp::EOleException(report, hr, file, QString(), 0,
                                kp::ErrorPlace{callText, file, line});
    case kp::Answer::Cancel:
        kp::server::breakIntoDebugger();
        break;
    case kp::Answer::No:
        break;
    }
    return hr;
}

TKelvonAutomation::TKelvonAutomation(QObject *owner)
    : TKelvonAutomation(owner, kp::server::sessionBusLink()) {}

TKelvonAutomation::TKelvonAutomation(QObject *owner, std::shared_ptr<kp::server::Link> link)
    : QObject(owner), link_(std::move(link)) {
    InitServerData();
}

// Disconnect runs first so unadvise reaches the interface while intf_ still holds it; the
// callbacks capture this and must not outlive the object.
TKelvonAutomation::~TKelvonAutomation() {
    BeforeDestruction();
    intf_.reset();
    QMutexLocker lock(&serverDataLock);
    --sharedServerData().InstanceCount;
}

// Each construction writes the same identifiers again; InstanceCount counts live clients and is
// decremented in the destructor under the same lock.
void TKelvonAutomation::InitServerData() {
    QMutexLocker lock(&serverDataLock);
    TServerData &d = sharedServerData();
    d.ClassID = kp::kelvon::CLSID_KelvonAutomation;
    d.IntfIID = kp::kelvon::IID_IKelvonAutomation;
    d.EventIID = kp::kelvon::DIID_IKelvonAutomationEvents;
    ++d.InstanceCount;
}

const TServerData &TKelvonAutomation::serverData() { return sharedServerData(); }

void TKelvonAutomation::BeforeDestruction() { Disconnect(); }

void TKelvonAutomation::Connect() {
    if (intf_) return;
    // Running-or-new; an error here leaves the client unconnected, to try again next time.
    std::shared_ptr<kp::server::IUnknown> src = link_->GetServer(serverData().ClassID);
    std::shared_ptr<kp::server::IUnknown> unk;
    const HResult hr = src->QueryInterface(serverData().IntfIID, unk);
    // A caller that reports an unanswered call itself gets the error below without a box.
    if (!(unansweredRaises_ && hr == RPC_E_TIMEOUT))
        CheckServerResult(hr, QStringLiteral("src->QueryInterface(GetIID(), (LPVOID*)(&intf))"),
                          clientFile, __LINE__);
    auto intf = std::dynamic_pointer_cast<kp::server::IKelvonAutomation>(unk);
    // A successful reply without the expected interface is recorded as E_NOINTERFACE. A failure
    // the user chose to continue past keeps its own code.
    if (failed(hr) || !intf) {
        connectFailure_ = failed(hr) ? hr : E_NOINTERFACE;
        return;
    }
    ConnectTo(std::move(intf));
}

void TKelvonAutomation::ConnectTo(std::shared_ptr<kp::server::IKelvonAutomation> intf) {
    Disconnect();
    intf_ = std::move(intf);
    // The flags are cleared so that a loss on the new connection is reported once again.
    serverGone_ = false;
    goneReported_ = false;
    silenceReported_ = false;
    if (!intf_) return;
    intf_->advise([this](int dispId, const QVariantList &params) { InvokeEvent(dispId, params); },
                  [this] { serverLeft(); });
    // The server may already have left before the callbacks were registered; checking gone()
    // catches that case.
    if (intf_->gone()) serverLeft();
}

void TKelvonAutomation::Disconnect() {
    if (!intf_) return;
    intf_->unadvise();
    intf_.reset();
}

std::shared_ptr<kp::server::IUnknown> TKelvonAutomation::GetDunk() const { return intf_; }

std::shared_ptr<kp::server::IKelvonAutomation> TKelvonAutomation::GetDefaultInterface() {
    if (!intf_) Connect();
    if (!intf_) {
        // The object refused the interface (or did not answer) and the user chose to go on:
        // nothing to call. The error names the real cause.
        throw kp::server::serverSysError(connectFailure_ ? connectFailure_ : E_NOINTERFACE,
                                         serverData().ClassID);
    }
    return intf_;
}

// Does not connect; the next call connects through GetDefaultInterface.
void TKelvonAutomation::reconnect() {
    Disconnect();
    serverGone_ = false;
    goneReported_ = false;
    silenceReported_ = false;
}

void TKelvonAutomation::serverLeft() {
    // Called from the interface's own receiver: let go of the interface only once that call has
    // returned. Until the owner starts a new sequence every operation fails as disconnected.
    serverGone_ = true;
    // Queued so Disconnect runs after the current receiver call has returned. serverGone_ is
    // tested again because ConnectTo or reconnect may have cleared it meanwhile, and then the
    // newer interface is kept.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (serverGone_) Disconnect();
        },
        Qt::QueuedConnection);
}

void TKelvonAutomation::noteFailure(HResult hr) {
    // A disconnected reply counts as departure only when the interface itself reports gone and
    // serverLeft has not already run, so only one Disconnect is queued.
    if (hr == RPC_E_DISCONNECTED && intf_ && intf_->gone() && !serverGone_) serverLeft();
}

// Unknown DispIDs and unassigned handlers are ignored; event parameters are not passed on.
void TKelvonAutomation::InvokeEvent(int DispID, const QVariantList &Params) {
    Q_UNUSED(Params);
    const TNotifyEvent *handler = nullptr;
    switch (DispID) {
    case kp::kelvon::DISPID_OnChangeCarsLists:
        handler = &OnChangeCarsLists;
        break;
    case kp::kelvon::DISPID_OnReceiveOnlineData:
        handler = &OnReceiveOnlineData;
        break;
    case kp::kelvon::DISPID_OnCloseServer:
        handler = &OnCloseServer;
        break;
    case kp::kelvon::DISPID_OnChangeParameters:
        handler = &OnChangeParameters;
        break;
    case kp::kelvon::DISPID_OnEndComputing:
        handler = &OnEndComputing;
        break;
    default:
        return;
    }
    if (*handler) (*handler)(this);
}

// Writes and methods are not prompted: the code goes back to the caller. lastFailureText_ always
// describes only the latest call. After the server has gone, the interface is not touched.
HResult TKelvonAutomation::invokeMethod(Entry e, const QVariantList &args) {
    lastFailureText_.clear();
    if (serverGone_) return RPC_E_DISCONNECTED;
    const auto intf = GetDefaultInterface();
    const kp::server::CallResult r = intf->invoke(e, args);
    noteFailure(r.hr);
    if (failed(r.hr)) lastFailureText_ = r.description;
    return r.hr;
}

// Order of cases: a cancelled call throws without a box. A lost server prompts on the first failed
// read and throws on every later one. A timeout does the same, and throws at once when
// unansweredRaises_ is set. Any other failure prompts every time.
QVariant TKelvonAutomation::checkedValue(Entry e, const kp::server::CallResult &r) {
    const kp::kelvon::EntryInfo &info = kp::kelvon::entryInfo(e);
    if (succeeded(r.hr)) return r.value;
    ++failedReads_;
    lastReadFailure_ = r.hr;
    const QString callText = kp::kelvon::readCallText(e);
    if (r.hr == RPC_E_CALL_CANCELED) {
        // Nobody waits for this answer any more: no box.
        throw kp::EOleException(
            kp::server::serverResultReport(r.hr, callText, tableFile, info.line), r.hr, tableFile);
    }
    if (serverGone_ || r.hr == RPC_E_DISCONNECTED) {
        // The server is gone: every further read would say so again. The user hears it once.
        if (goneReported_) {
            throw kp::EOleException(
                QStringLiteral("Связь с сервером мониторинга потеряна: %1 Перезапустите сервер "
                               "мониторинга и повторите действие.")
                    .arg(systemText(RPC_E_DISCONNECTED)),
                r.hr, tableFile);
        }
        goneReported_ = true;
    } else if (r.hr == RPC_E_TIMEOUT) {
        // A server that does not answer is told once too (a batch of reads times out together).
        if (silenceReported_ || unansweredRaises_)
            throw kp::EOleException(systemText(RPC_E_TIMEOUT), r.hr, tableFile);
        silenceReported_ = true;
    }
    CheckServerResult(r.hr, callText, tableFile, info.line);
    return emptyValue(info.valueType);
}

QVariant TKelvonAutomation::invokeRead(Entry e) {
    kp::server::CallResult r;
    if (serverGone_) {
        r.hr = RPC_E_DISCONNECTED;
    } else {
        r = GetDefaultInterface()->invoke(e, {});
        noteFailure(r.hr);
    }
    return checkedValue(e, r);
}

// Entries that are not reads contribute their hr as an int. A throw from checkedValue stops the
// loop, so later reads go unreported.
QVariantList TKelvonAutomation::Pipeline(const QList<kp::server::Call> &calls) {
    QList<kp::server::CallResult> results;
    if (serverGone_) {
        for (qsizetype i = 0; i < calls.size(); ++i)
            results.append(kp::server::CallResult{RPC_E_DISCONNECTED, {}});
    } else {
        results = GetDefaultInterface()->invokePipelined(calls);
        for (const auto &r : results)
            noteFailure(r.hr);
    }
    // Failed reads are reported in read order; "Yes" on one leaves the rest unreported.
    QVariantList out;
    out.reserve(calls.size());
    for (qsizetype i = 0; i < calls.size(); ++i) {
        const Entry e = calls[i].entry;
        if (kp::kelvon::entryInfo(e).kind == kp::kelvon::Kind::Read)
            out.append(checkedValue(e, results[i]));
        else
            out.append(QVariant::fromValue<int>(results[i].hr));
    }
    return out;
}

// Index 0 is set_CarIndex and the twelve reads follow, so v[1] to v[12] map onto the fields. The
// hr of the index write in v[0] is not checked.
TCarReads TKelvonAutomation::ReadCar(int carIndex) {
    static const Entry reads[] = {
        Entry::get_CarDevice,    Entry::get_CarModel,           Entry::get_CarNumber,
        Entry::get_CarRoute,     Entry::get_CarDrivers,         Entry::get_CarAlias,
        Entry::get_CarTelNum,    Entry::get_CarCheckPointsFile, Entry::get_GroupName,
        Entry::get_GroupAddress, Entry::get_GroupContacts,      Entry::get_GroupFileName};
    QList<kp::server::Call> calls;
    calls.reserve(13);
    calls.append({Entry::set_CarIndex, {QVariant::fromValue<qint32>(carIndex)}});
    for (Entry e : reads)
        calls.append({e, {}});
    const QVariantList v = Pipeline(calls);
    TCarReads c;
    c.CarDevice = v[1].toInt();
    c.CarModel = v[2].toString();
    c.CarNumber = v[3].toString();
    c.CarRoute = v[4].toString();
    c.CarDrivers = v[5].toString();
    c.CarAlias = v[6].toString();
    c.CarTelNum = v[7].toString();
    c.CarCheckPointsFile = v[8].toString();
    c.GroupName = v[9].toString();
    c.GroupAddress = v[10].toString();
    c.GroupContacts = v[11].toString();
    c.GroupFileName = v[12].toString();
    return c;
}

kp::kelvon::Long TKelvonAutomation::ReadGroupCarsNum(int groupIndex) {
    const QVariantList v =
        Pipeline({{Entry::set_GroupIndex, {QVariant::fromValue<qint32>(groupIndex)}},
                  {Entry::get_GroupCarsNum, {}}});
    // v[0] holds the hr of set_GroupIndex, which is ignored; v[1] is the count read.
    return v[1].toInt();
}

// The operations of the interface entries.
#define KP_READ(name, type)                                                                        \
    kp::kelvon::type TKelvonAutomation::get_##name() {                                             \
        return qvariant_cast<kp::kelvon::type>(invokeRead(Entry::get_##name));                     \
    }
// Setters return the server's code to the caller without any prompt, unlike getters, which go
// through invokeRead.
#define KP_WRITE(name, type)                                                                       \
    HResult TKelvonAutomation::set_##name(const kp::kelvon::type &Value) {                         \
        return invokeMethod(Entry::set_##name, {QVariant::fromValue(Value)});                      \
    }
#define KP_METHOD(name, args, names)
#include "server/Kelvon_tlb.inc"
#undef KP_READ
#undef KP_WRITE
#undef KP_METHOD
