// How the demo units count: a unit's counters start from zero at midnight; during the vehicle's
// service hours it records every stop at irregular seconds (a record exactly on a minute would
// fall on an interval bound), with more passengers in the morning and evening peaks; each
// passenger gives two pulses; now and then a unit restarts and its counters fall back to zero;
// outside service it only reports in, with unchanged counters. On some days a unit shows the
// faults the data checks of a run look for: a dead leaving-door sensor, or an hour or two
// without any record.
#include "monitor/DemoFleet.h"

#include <QStringEncoder>

#include <algorithm>
#include <cmath>

namespace kp::monitor::demo {

namespace {

// How a unit's four inputs are used: Inputs12 counts entering passengers on counter 1 and leaving
// ones on counter 2, Inputs34 does the same on counters 3 and 4, and Carried1 puts every
// passenger, entering or leaving, on counter 1 alone; wiringIni writes these same roles out.
enum class Wiring { Inputs12, Inputs34, Carried1 };
// Which channels carry a unit's records; carries() turns this into a yes or no for each channel
// name.
enum class Channels { Both, UsbOnly, None };

// One demo vehicle together with the settings that drive its simulated unit; profiles() builds one
// from each Row.
struct Profile {
    Vehicle vehicle;
    // Must be a valid index into depots, since fleet() indexes its groups with it unchecked.
    int group; // 0-based depot
    Wiring wiring;
    Channels channels;
    double demand; // passengers per stop in quiet hours
    // Most passengers aboard at once: boarding at a stop is capped so the load never goes past it.
    int capacity;
};

// One demo group, kept as UTF-16 literals that str() turns into QString.
struct Depot {
    const char16_t *fileName;
    const char16_t *name;
    const char16_t *address;
    const char16_t *contacts;
};

// The order here is the group order clients see; Row::group and Profile::group index this array.
const Depot depots[] = {
    {u"avtokolonna1.kgr", u"Автоколонна № 1", u"г. Самара, ул. Заводская, 12",
     u"Диспетчерская: +7 (846) 200-11-01"},
    {u"avtokolonna2.kgr", u"Автоколонна № 2", u"г. Самара, Московское шоссе, 41",
     u"Диспетчерская: +7 (846) 200-22-02"},
    {u"prigorod.kgr", u"Пригородный автопарк", u"г. Новокуйбышевск, ул. Миронова, 5",
     u"Начальник колонны Семёнов А. П., +7 (846) 355-30-03"},
};

// Static description of one vehicle; an empty literal gives an empty field, and profiles() derives
// the alias and the check-points file from the device number.
struct Row {
    int group;
    std::int32_t device;
    const char16_t *model;
    const char16_t *number;
    const char16_t *route;
    const char16_t *drivers;
    const char16_t *telNum;
    Wiring wiring;
    Channels channels;
    double demand;
    int capacity;
};

// Device numbers are unique across all rows, which profileOf needs since it returns the first
// match; rows of one group are listed together.
const Row rows[] = {
    {0, 517, u"ПАЗ-3205", u"АС 517 63", u"Маршрут 12", u"Иванов И. И.; Кузнецов П. С.",
     u"+79270000517", Wiring::Inputs12, Channels::Both, 1.1, 60},
    {0, 1024, u"ЛиАЗ-5256", u"АВ 102 63", u"Маршрут 34", u"Петров А. В.; Соколов Д. М.",
     u"+79270001024", Wiring::Inputs12, Channels::Both, 1.8, 110},
    {0, 1031, u"ЛиАЗ-5292", u"АВ 103 63", u"Маршрут 34", u"Смирнов В. Н.", u"+79270001031",
     Wiring::Inputs34, Channels::Both, 1.9, 110},
    {0, 2040, u"НефАЗ-5299", u"ВЕ 204 63", u"Маршрут 47", u"Волков С. С.; Зайцев Е. Н.",
     u"+79270002040", Wiring::Inputs12, Channels::Both, 1.6, 100},
    {0, 2077, u"МАЗ-103", u"ВЕ 207 63", u"Маршрут 47", u"Морозов К. А.", u"+79270002077",
     Wiring::Carried1, Channels::Both, 1.5, 100},
    {1, 30112, u"ЛиАЗ-5256", u"ЕК 301 163", u"Маршрут 2", u"Лебедев О. Г.; Новиков Р. Т.",
     u"+79270030112", Wiring::Inputs12, Channels::Both, 1.7, 110},
    {1, 30125, u"ПАЗ-320412", u"ЕК 312 163", u"Маршрут 2", u"Козлов М. Ю.", u"+79270030125",
     Wiring::Inputs34, Channels::Both, 1.0, 55},
    {1, 30140, u"ГАЗ-A64R42", u"КМ 140 163", u"Маршрут 205", u"Егоров Н. Ф.", u"+79270030140",
     Wiring::Carried1, Channels::Both, 0.6, 20},
    {1, 30158, u"КАвЗ-4238", u"КМ 158 163", u"Маршрут 9", u"Павлов С. И.", u"", Wiring::Inputs12,
     Channels::UsbOnly, 1.2, 60},
    {1, 30166, u"ЛиАЗ-5292", u"КМ 166 163", u"Маршрут 9", u"", u"+79270030166", Wiring::Inputs12,
     Channels::None, 1.5, 110},
    {2, 451203, u"ПАЗ-4234", u"ОН 451 63", u"Пригородный 110", u"Фёдоров Г. В.", u"+79270451203",
     Wiring::Inputs12, Channels::Both, 0.9, 50},
    {2, 451210, u"КАвЗ-4235", u"ОН 452 63", u"Пригородный 110", u"Алексеев Т. Б.", u"+79270451210",
     Wiring::Inputs34, Channels::Both, 0.9, 50},
    {2, 451227, u"НефАЗ-5299", u"ОН 453 63", u"Пригородный 126", u"Григорьев Л. Д.; Орлов В. К.",
     u"+79270451227", Wiring::Inputs12, Channels::Both, 1.3, 100},
    {2, 1200345, u"ПАЗ-3205", u"", u"Служебный", u"Белов А. А.", u"+79271200345", Wiring::Inputs12,
     Channels::Both, 0.5, 40},
    {2, 7, u"", u"", u"Резерв", u"", u"", Wiring::Inputs12, Channels::Both, 0.8, 60},
};

// Converts a null-terminated UTF-16 literal; an empty literal gives an empty QString.
QString str(const char16_t *s) { return QString::fromUtf16(s); }

// Built once on first call as a function-local static, so its initialisation is thread-safe, and
// kept for the program's lifetime, so pointers from profileOf stay valid. The alias is a fixed
// word followed by the device number, and the check-points file name is the device number with a
// .kcp suffix, e.g. 517.kcp for device 517.
const QList<Profile> &profiles() {
    static const QList<Profile> list = [] {
        QList<Profile> out;
        for (const Row &r : rows) {
            Vehicle v;
            v.device = r.device;
            v.model = str(r.model);
            v.number = str(r.number);
            v.route = str(r.route);
            v.drivers = str(r.drivers);
            v.alias = QStringLiteral("Борт %1").arg(r.device);
            v.telNum = str(r.telNum);
            v.checkPointsFile = QStringLiteral("%1.kcp").arg(r.device);
            out.append({v, r.group, r.wiring, r.channels, r.demand, r.capacity});
        }
        return out;
    }();
    return list;
}

// Linear search by device number; it returns nullptr for a device outside the demo fleet, which
// callers turn into no faults and no records.
const Profile *profileOf(std::int32_t device) {
    for (const Profile &p : profiles()) {
        if (p.vehicle.device == device) return &p;
    }
    return nullptr;
}

// SplitMix64: small, fast and the same on every machine.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    // Advances the state by a fixed step and mixes the result, so the sequence depends only on the
    // seed.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Keeps the top 53 bits, giving a double in [0, 1) on an even grid.
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // Consumes exactly one next() per call, which keeps the draws in serviceOf and dayRecords in
    // step with each other.
    int range(int lo, int hi) { // lo..hi inclusive
        return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1));
    }
    // Counts how many uniform draws can be multiplied together before the product falls to
    // exp(-lambda) or below; the count follows a Poisson distribution with mean lambda, and lambda
    // 0 always gives 0.
    int poisson(double lambda) {
        const double limit = std::exp(-lambda);
        int k = 0;
        double p = uniform();
        while (p > limit) {
            ++k;
            p *= uniform();
        }
        return k;
    }

private:
    std::uint64_t state_;
};

// Passengers waiting at a stop, relative to the quiet hours.
double demandAt(double hour) {
    // Two bell curves on a base of 0.5. At 7.8 h the morning term adds 2.2, giving 2.7; at noon
    // only the midday 0.5 is left, giving 1.0; at 22 h the late term brings it down to 0.2. The
    // result never drops below 0.1.
    const double morning = 2.2 * std::exp(-std::pow((hour - 7.8) / 0.9, 2));
    const double evening = 1.8 * std::exp(-std::pow((hour - 17.6) / 1.2, 2));
    const double day = (hour >= 10 && hour < 16) ? 0.5 : 0.0;
    const double late = hour >= 21 ? -0.3 : 0.0;
    return std::max(0.1, 0.5 + morning + evening + day + late);
}

// Channel names must match exactly, case included; a unit with Channels::None gives no records on
// any channel.
bool carries(const Profile &p, const QString &channel) {
    switch (p.channels) {
    case Channels::Both:
        return channel == QLatin1String("GSM") || channel == QLatin1String("USB");
    case Channels::UsbOnly:
        return channel == QLatin1String("USB");
    case Channels::None:
        return false;
    }
    return false;
}

} // namespace

// Groups are created in depots order with empty vehicle lists, then each profile is appended to
// the group it names, so within a group vehicles keep the order of rows.
Fleet fleet() {
    Fleet out;
    for (const Depot &d : depots)
        out.append({str(d.fileName), str(d.name), str(d.address), str(d.contacts), {}});
    for (const Profile &p : profiles())
        out[p.group].vehicles.append(p.vehicle);
    return out;
}

namespace {
// The same vehicle and day give the same records over either channel.
std::uint64_t daySeed(std::int32_t device, int day) {
    // Mixes device and day into one seed; dayRecords and dayFaults both start a generator from it,
    // which is why they agree on the day's service hours and restart.
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(device)) * 0x100000001B3ull ^
           static_cast<std::uint64_t>(static_cast<std::uint32_t>(day)) * 0x9E3779B1ull;
}

// Seconds of the day: service runs from start to end, and restartAt is the second of the unit's
// restart, or -1 on a day without one.
struct Service {
    int start;
    int end;
    int restartAt;
};

// The service hours and the restart come first from the day's traffic generator.
Service serviceOf(std::int32_t device, Random &rng) {
    Service s;
    // For device 517: 517 % 37 is 36, so service starts between 5:56:00 and 6:06:00; 517 % 41 is
    // 25, so it ends between 22:55:00 and 23:05:00, and never after 23:50.
    s.start = 5 * 3600 + 20 * 60 + (device % 37) * 60 + rng.range(0, 600);
    s.end =
        std::min(23 * 3600 + 50 * 60, 22 * 3600 + 30 * 60 + (device % 41) * 60 + rng.range(0, 600));
    s.restartAt = -1;
    // A restart comes on one day in six, at least an hour after service starts and an hour before
    // it ends; the second draw is made only on restart days, so the draws that follow differ
    // between such days and others.
    if (rng.range(0, 5) == 0) s.restartAt = rng.range(s.start + 3600, s.end - 3600);
    return s;
}
} // namespace

// Replays the day's generator through serviceOf to get the same service hours and restart as
// dayRecords; an unknown device gives a default, fault-free DayFaults.
DayFaults dayFaults(std::int32_t device, int day) {
    DayFaults f;
    const Profile *p = profileOf(device);
    if (!p) return f;
    Random rng(daySeed(device, day));
    const Service s = serviceOf(device, rng);
    f.restartAt = s.restartAt;
    // Drawn apart from the traffic, so that a day without faults keeps its passengers.
    Random faults(daySeed(device, day) ^ 0xD1B54A32D192ED03ull);
    const bool twoDoors = p->wiring != Wiring::Carried1;
    // One day in twelve, and only for units with separate entering and leaving inputs; Carried1
    // units never get this fault.
    f.deadLeaving = twoDoors && faults.range(0, 11) == 0;
    if (faults.range(0, 7) == 0) {
        // On one day in eight a gap of 40 to 150 minutes opens, starting between two hours after
        // service begins and four hours before it ends.
        f.gapFrom = faults.range(s.start + 2 * 3600, s.end - 4 * 3600);
        f.gapTo = f.gapFrom + faults.range(40, 150) * 60;
    }
    return f;
}

// Records come in rising time order: reports before service, one record per stop during service,
// then reports until midnight. Unknown devices, and channels the unit does not carry, give an
// empty list.
QList<Record> dayRecords(std::int32_t device, const QString &channel, int day) {
    QList<Record> out;
    const Profile *p = profileOf(device);
    if (!p || !carries(*p, channel)) return out;

    Random rng(daySeed(device, day));
    const Service service = serviceOf(device, rng);
    const int serviceStart = service.start;
    const int serviceEnd = service.end;
    int restartAt = service.restartAt;
    const DayFaults faults = dayFaults(device, day);
    // Index of the counter that stays at zero: counter 2 for Inputs12, counter 4 for Inputs34, and
    // -1 when the sensor works.
    const int dead = !faults.deadLeaving ? -1 : p->wiring == Wiring::Inputs12 ? 1 : 3;

    // Counters run on from midnight, and only a restart resets them.
    std::array<std::int64_t, 4> counters{};
    // Every record goes through here: a stamp on a whole minute moves 7 seconds on, and stamps
    // stay within the day. The dead counter is zeroed before each record. Inside a gap nothing is
    // appended while the counters keep rising, so the first record after a gap jumps.
    auto push = [&](int sec) {
        if (sec % 60 == 0) sec += 7; // never exactly on a minute
        sec = std::min(sec, 86399);
        if (dead >= 0) counters[dead] = 0;
        if (sec >= faults.gapFrom && sec < faults.gapTo) return; // the unit recorded nothing
        // The stamp is a day number with the time of day as its fraction, e.g. second 43200 of day
        // 100 gives 100.5.
        out.append({day + sec / 86400.0, counters});
    };

    // Reporting in before the first trip.
    int t = 240 + rng.range(0, 900);
    while (t < serviceStart) {
        push(t);
        t += 900 + rng.range(0, 600);
    }

    t = serviceStart;
    int load = 0;
    // Stops left until the next terminus: 18 to 32 per trip.
    int stopsLeft = rng.range(18, 32);
    while (t < serviceEnd) {
        // The restart is handled at the first stop at or after its second: the counters fall to
        // zero, a record is written at the restart second itself, and the unit goes on 40 to 90
        // seconds later.
        if (restartAt >= 0 && t >= restartAt) {
            counters = {};
            push(restartAt);
            restartAt = -1;
            t += rng.range(40, 90);
        }
        int entering = 0;
        int leaving = 0;
        const bool terminus = --stopsLeft <= 0;
        if (terminus) {
            // The terminus: everybody leaves, and the vehicle waits before the next trip.
            leaving = load;
            load = 0;
            stopsLeft = rng.range(18, 32);
        } else {
            // Each passenger aboard leaves with probability 0.17 at a stop.
            for (int i = 0; i < load; ++i)
                if (rng.uniform() < 0.17) ++leaving;
            load -= leaving;
            // New passengers follow a Poisson draw whose mean is demand times the hour's factor,
            // capped by the free places; a demand of 1.8 at 7.8 h gives a mean of 4.86.
            entering = std::min(p->capacity - load, rng.poisson(p->demand * demandAt(t / 3600.0)));
            load += entering;
        }
        // Each passenger gives two pulses on the input that the wiring assigns.
        switch (p->wiring) {
        case Wiring::Inputs12:
            counters[0] += 2 * entering;
            counters[1] += 2 * leaving;
            break;
        case Wiring::Inputs34:
            counters[2] += 2 * entering;
            counters[3] += 2 * leaving;
            break;
        case Wiring::Carried1:
            counters[0] += 2 * (entering + leaving);
            break;
        }
        push(t);
        // The vehicle waits 5 to 15 minutes at a terminus and 45 to 240 seconds between ordinary
        // stops.
        t += terminus ? rng.range(300, 900) : rng.range(45, 240);
    }

    // Back at the depot: reporting in until midnight.
    t = serviceEnd + rng.range(120, 900);
    while (t < 86400) {
        push(t);
        t += 900 + rng.range(0, 600);
    }
    return out;
}

// Walks whole days from floor(from) to floor(to) and keeps the records whose stamp lies in the
// closed range; from 100.25 to 101.5 covers days 100 and 101 and reports 50, then 100. A reversed
// or NaN range gives nothing. When progress returns false, the records gathered so far are
// returned.
QList<Record> records(std::int32_t device, const QString &channel, double from, double to,
                      const std::function<bool(int)> &progress) {
    QList<Record> out;
    if (!(from <= to)) return out;
    const int first = static_cast<int>(std::floor(from));
    const int last = static_cast<int>(std::floor(to));
    const int days = last - first + 1;
    for (int d = first; d <= last; ++d) {
        for (const Record &r : dayRecords(device, channel, d)) {
            if (r.stamp >= from && r.stamp <= to) out.append(r);
        }
        if (progress && !progress(100 * (d - first + 1) / days)) break;
    }
    return out;
}

// Each vehicle gets a comment line with its model (or a fixed placeholder when it has none), its
// number and its depot name, then a section named by its device number with keys D1 to D4; inputs
// the wiring does not use keep role 1.
QByteArray wiringIni() {
    QString text;
    const QString crlf = QStringLiteral("\r\n");
    text += QStringLiteral("; Входы бортовых блоков демонстрационного парка:") + crlf;
    text += QStringLiteral("; 1 - не используется, 2 - входящие, 3 - выходящие, 4 - перевезённые") +
            crlf;
    const Fleet f = fleet();
    for (const Profile &p : profiles()) {
        const Vehicle &v = p.vehicle;
        int d[4] = {1, 1, 1, 1};
        switch (p.wiring) {
        case Wiring::Inputs12:
            d[0] = 2;
            d[1] = 3;
            break;
        case Wiring::Inputs34:
            d[2] = 2;
            d[3] = 3;
            break;
        case Wiring::Carried1:
            d[0] = 4;
            break;
        }
        QString label = v.model.isEmpty() ? QStringLiteral("без модели") : v.model;
        if (!v.number.isEmpty()) label += QStringLiteral(" ") + v.number;
        text += crlf + QStringLiteral("; ") + label + QStringLiteral(", ") + f[p.group].name + crlf;
        text += QStringLiteral("[%1]").arg(v.device) + crlf;
        for (int i = 0; i < 4; ++i)
            text += QStringLiteral("D%1=%2").arg(i + 1).arg(d[i]) + crlf;
    }
    // Encoding the whole text at the end gives the Windows-1251 bytes the header promises.
    QStringEncoder enc("windows-1251");
    return enc.encode(text);
}

} // namespace kp::monitor::demo
