/*
 * Turns what the counting reports into notes for the operator, and formats and groups those notes
 * for display. DataChecks is driven per vehicle: beginInput opens a vehicle when the device
 * changes; interval forwards to record each interval with data or a written row; endInput judges
 * the first interval; exportRecords looks for gaps; endVehicle judges the vehicle as a whole and
 * stamps its label on the notes added since it began. Per-vehicle state is reset in beginVehicle,
 * while notes_ and roles_ accumulate over the whole run. groupNotes folds the findings into one
 * row per kind, device, vehicle and input.
 */
#include "Checks.h"

#include "Run.h"
#include "Statements.h"

#include <algorithm>
#include <cmath>

namespace kp::calc {

namespace {
// Same value as the default of InputState::lastData: no interval with data yet and no look-back,
// so a fall cannot be judged a daily reset.
constexpr std::int64_t kNoInterval = std::numeric_limits<std::int64_t>::min();
} // namespace

QString noteKindText(NoteKind kind) {
    switch (kind) {
    case NoteKind::Failure:
        return QStringLiteral("Сбой расчета");
    case NoteKind::CounterFall:
        return QStringLiteral("Падение счетчика");
    case NoteKind::DailyReset:
        return QStringLiteral("Ежедневное обнуление");
    case NoteKind::Gap:
        return QStringLiteral("Пропуск записей");
    case NoteKind::NoData:
        return QStringLiteral("Нет данных за период");
    case NoteKind::FirstInterval:
        return QStringLiteral("Первый интервал");
    case NoteKind::DeadInput:
        return QStringLiteral("Датчик не считает");
    case NoteKind::Imbalance:
        return QStringLiteral("Вход и выход не сходятся");
    case NoteKind::NegativeLoad:
        return QStringLiteral("Наполняемость ниже нуля");
    case NoteKind::Overload:
        return QStringLiteral("Переполнение салона");
    }
    return QString();
}

QString roleText(InputRole role) {
    // A role that counts nothing gives an empty text, so noteText shows the bare input number.
    return kp::config::countsPassengers(role) ? kp::config::inputRoleCaption(role) : QString();
}

QString noteText(const CheckNote &n, int column, const QLocale &locale) {
    switch (column) {
    case NoteVehicle:
        // A failure without a vehicle concerns the whole run.
        return n.vehicle.isEmpty() && n.kind == NoteKind::Failure ? QStringLiteral("весь расчет")
                                                                  : n.vehicle;
    case NoteInput: {
        // Input 0 concerns the whole vehicle and shows nothing.
        if (n.input <= 0) return QString();
        const QString role = roleText(n.role);
        return role.isEmpty() ? QString::number(n.input)
                              : QStringLiteral("%1 (%2)").arg(n.input).arg(role);
    }
    case NoteKindColumn:
        return noteKindText(n.kind);
    case NoteMoment:
        // A group shows its range and count, e.g. "first – last (3 раза)". A single note shows its
        // moment. A note without a moment reads "весь период", except a failure, which shows
        // nothing.
        if (n.count > 1 && !std::isnan(n.moment) && !std::isnan(n.last))
            return QStringLiteral("%1 – %2 (%3)")
                .arg(displayText(n.moment, locale), displayText(n.last, locale),
                     timesText(n.count));
        if (!std::isnan(n.moment)) return displayText(n.moment, locale);
        return n.kind == NoteKind::Failure ? QString() : QStringLiteral("весь период");
    case NoteDetail:
        return n.detail;
    }
    return QString();
}

QList<CheckNote> notesWithFailuresFirst(const QList<RunFailure> &failures,
                                        const QList<CheckNote> &notes) {
    // Failures carry no device and no input, so they never share a group with findings. Both lists
    // keep their own order.
    QList<CheckNote> all;
    for (const RunFailure &f : failures) {
        CheckNote n;
        n.kind = NoteKind::Failure;
        n.vehicle = f.vehicle;
        n.detail = f.message;
        all.append(n);
    }
    all.append(notes);
    return all;
}

QString timesText(int count) {
    // Worked values: 3 gives units 3 and tens 3, so "3 раза"; 12 gives tens 12, so "12 раз"; 22
    // gives "22 раза"; 112 gives tens 12, so "112 раз"; 21 gives "21 раз".
    const int tens = count % 100, units = count % 10;
    const bool few = units >= 2 && units <= 4 && (tens < 12 || tens > 14);
    return QString::number(count) + (few ? QStringLiteral(" раза") : QStringLiteral(" раз"));
}

namespace {
bool sameGroup(const CheckNote &a, const CheckNote &b) {
    // The moment is not compared, so findings at different times fall into one group.
    return a.kind == b.kind && a.device == b.device && a.vehicle == b.vehicle && a.input == b.input;
}

// What a group of several findings says: the daily reset is routine and says so once; any other
// kind counts its findings and keeps the first one's numbers.
QString groupDetail(const CheckNote &g) {
    if (g.kind == NoteKind::DailyReset)
        return QStringLiteral("Блок обнуляет счетчик каждый день в полночь (за период %1): "
                              "показания после полуночи засчитаны от нуля. Это обычная работа "
                              "блока, действий не требуется.")
            .arg(timesText(g.count));
    // occurrences.value(0) is the first finding in input order, which is not necessarily the
    // earliest moment.
    return QStringLiteral("%1 за период. Первый случай: %2")
        .arg(timesText(g.count), g.occurrences.value(0).detail);
}
} // namespace

QList<CheckNote> groupNotes(const QList<CheckNote> &notes) {
    QList<CheckNote> groups;
    for (const CheckNote &n : notes) {
        // A linear search over the groups found so far, so groups keep the order of their first
        // finding.
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const CheckNote &g) { return sameGroup(g, n); });
        if (it == groups.end()) {
            CheckNote g = n;
            g.count = 1;
            g.last = n.moment;
            g.occurrences = {{n.moment, n.detail}};
            groups.append(g);
            continue;
        }
        ++it->count;
        it->occurrences.append({n.moment, n.detail});
        // A NaN moment in a later note fails both comparisons and changes nothing. A group that
        // began with NaN takes the first real moment.
        if (std::isnan(it->moment) || n.moment < it->moment) it->moment = n.moment;
        if (std::isnan(it->last) || n.moment > it->last) it->last = n.moment;
    }
    for (CheckNote &g : groups) {
        // Each group of one drops its occurrences, so it is the note itself with count 1.
        if (g.count > 1)
            g.detail = groupDetail(g);
        else
            g.occurrences.clear();
    }
    return groups;
}

std::vector<RecordGap> findRecordGaps(const std::vector<double> &times, const CheckLimits &limits) {
    std::vector<RecordGap> gaps;
    // Fewer than two records have no spacing and so no gap.
    if (times.size() < 2) return gaps;
    std::vector<double> spacing;
    spacing.reserve(times.size() - 1);
    for (std::size_t i = 1; i < times.size(); ++i)
        spacing.push_back(times[i] - times[i - 1]);
    std::vector<double> sorted = spacing;
    // nth_element works on a copy, so `spacing` keeps the record order that the indices below rely
    // on. For an even size, mid is the upper of the two middle values.
    const std::size_t mid = sorted.size() / 2;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(mid), sorted.end());
    // Example: records every minute give a median of 1/1440 day and 10 × median = 10 min; the
    // 15-min minimum wins, so only a spacing above 15 min is a gap.
    const double limit = std::max(limits.gapMinimumDays, limits.gapRatio * sorted[mid]);
    for (std::size_t i = 0; i < spacing.size(); ++i) {
        if (spacing[i] > limit) gaps.push_back({i, times[i], times[i + 1]});
    }
    return gaps;
}

DataChecks::DataChecks(QLocale locale, CheckLimits limits)
    : locale_(std::move(locale)), limits_(limits) {
    // Readings such as 12345 print without a group separator.
    locale_.setNumberOptions(QLocale::OmitGroupSeparator);
}

// Needs grid_, set by beginInput.
QString DataChecks::at(std::int64_t j) const { return displayText(grid_->start(j), locale_); }

QString DataChecks::number(double reading) const { return locale_.toString(reading, 'g', 15); }

void DataChecks::add(NoteKind kind, int input, InputRole role, double moment,
                     const QString &detail) {
    CheckNote n;
    n.kind = kind;
    n.device = device_;
    n.input = input;
    n.role = role;
    n.moment = moment;
    n.detail = detail;
    notes_.append(n);
}

bool DataChecks::otherDay(std::int64_t before, std::int64_t j) const {
    // Both starts move by half the length of interval 0, so the day is read at each interval's
    // middle. With 1-hour intervals, 23:00 gives 23:30 and the next 00:00 gives 00:30, which falls
    // on a different day.
    const double half = (grid_->end(0) - grid_->start(0)) / 2;
    return std::floor(grid_->start(before) + half) != std::floor(grid_->start(j) + half);
}

void DataChecks::beginVehicle(std::int32_t device) {
    // A vehicle that was never ended (its work failed before the run could say so) is dropped as
    // a whole: its notes stay, unjudged.
    vehicleOpen_ = true;
    device_ = device;
    // Marks where this vehicle's notes begin, so endVehicle labels only those. notes_ and roles_
    // are not reset.
    firstNote_ = notes_.size();
    inputs_.clear();
    entering_ = leaving_ = 0;
    dataInPeriod_ = false;
    loadSteps_.clear();
}

void DataChecks::beginInput(std::int32_t device, int input, InputRole role,
                            const IntervalGrid &grid, std::optional<std::int64_t> lookBack) {
    // A closed vehicle or another device opens a fresh vehicle, discarding what remained of the
    // previous one.
    if (!vehicleOpen_ || device != device_) beginVehicle(device);
    // Replaced for each input; the checks use the grid given last.
    grid_.emplace(grid);
    InputState s;
    s.input = input;
    s.role = role;
    if (lookBack) {
        // The look-back becomes the last interval with data, so a fall in the first interval is
        // judged by day against it, and endInput skips the first-interval check.
        s.lastData = *lookBack;
        s.lookedBack = true;
    }
    inputs_.append(s);
    // A vehicle seen for the first time starts with every input Unknown (the default).
    InputRoles &r = roles_[device];
    // An input number outside 1 to kInputCount is still checked but leaves no role.
    if (input >= 1 && input <= kp::config::kInputCount) r[input - 1] = role;
    inputOpen_ = true;
}

void DataChecks::record(std::int64_t j, const IntervalSeen &seen) {
    InputState &s = inputs_.last();
    if (seen.hasData) {
        dataInPeriod_ = true;
        // The first interval with data is kept apart. Only later positive counts enter `rises`,
        // the base of the median in endInput.
        if (s.firstIndex < 0) {
            s.firstIndex = j;
            s.firstCount = seen.count;
        } else if (seen.count > 0) {
            s.rises.push_back(seen.count);
        }
        if (seen.count > 0) s.rose = true;
        if (seen.restarted) {
            // The records before and after the fall lie on different days: the unit's own
            // reset at midnight, routine. Any other fall is a restart of the unit.
            if (s.lastData != kNoInterval && otherDay(s.lastData, j))
                add(NoteKind::DailyReset, s.input, s.role, grid_->start(j),
                    QStringLiteral("Показание счетчика после полуночи %1 (до нее %2): блок "
                                   "обнуляет счетчик каждый день; засчитано %1 пасс. от нуля.")
                        .arg(number(seen.after), number(seen.before)));
            else
                add(NoteKind::CounterFall, s.input, s.role, grid_->start(j),
                    QStringLiteral("Показание счетчика упало с %1 до %2: блок перезапускался и "
                                   "начал счет заново с нуля. В интервал засчитано %2 пасс., "
                                   "пассажиры между последней записью до перезапуска и самим "
                                   "перезапуском могут быть потеряны.")
                        .arg(number(seen.before), number(seen.after)));
        }
        // Set after the fall check, so the check compares with the previous interval with data.
        s.lastData = j;
    }
    // An interval without a row only feeds the counter checks above.
    if (seen.rowIn == 0 && seen.rowOut == 0) return;
    if (s.role == InputRole::Entering) entering_ += seen.rowIn;
    // rowOut is negative, so subtracting it keeps leaving_ positive: rowOut −4 adds 4.
    if (s.role == InputRole::Leaving) leaving_ -= seen.rowOut;
    // Only entering and leaving rows move the load. In 3 and out −4 in one interval step it by −1.
    if (s.role == InputRole::Entering || s.role == InputRole::Leaving)
        loadSteps_.emplace_back(j, seen.rowIn + seen.rowOut);
}

void DataChecks::endInput() {
    // A second call, or a call after endVehicle, does nothing.
    if (!inputOpen_) return;
    inputOpen_ = false;
    InputState &s = inputs_.last();
    s.complete = true;
    // Counted against the last reading before the period, the first interval is as sure as any.
    if (s.lookedBack) return;
    // No data, or a first count of at most firstMinimum (50), gives no note.
    if (s.firstIndex < 0 || s.firstCount <= limits_.firstMinimum) return;
    // The median of the other positive counts; none counts as 0.
    double median = 0;
    std::vector<std::int64_t> &r = s.rises;
    if (!r.empty()) {
        const std::size_t mid = r.size() / 2;
        std::nth_element(r.begin(), r.begin() + mid, r.end());
        median = double(r[mid]);
        // For an even size: the mean of the element at mid and the largest one below it. Rises {4,
        // 10, 6, 8}: mid 2 holds 8, the largest below it is 6, so the median is 7, and the first
        // count must exceed 70 (and 50). With no rises the median is 0, so any first count above
        // 50 is noted.
        if (r.size() % 2 == 0) {
            const std::int64_t below = *std::max_element(r.begin(), r.begin() + mid);
            median = (median + double(below)) / 2;
        }
    }
    if (double(s.firstCount) <= limits_.firstRatio * median) return;
    add(NoteKind::FirstInterval, s.input, s.role, grid_->start(s.firstIndex),
        QStringLiteral("За сутки до периода записей нет, и первый интервал с данными засчитал "
                       "%1 пасс. от нуля, а медиана остальных интервалов входа %2. Первый "
                       "интервал может включать пассажиров, перевезенных до начала периода.")
            .arg(s.firstCount)
            .arg(number(median)));
}

void DataChecks::exportRecords(const ExportRecords &r, double periodStart, double periodEnd) {
    // Records arriving outside an open vehicle are ignored.
    if (!vehicleOpen_) return;
    // An export record inside the period counts as data even when no interval reported any.
    dataInPeriod_ = dataInPeriod_ || std::any_of(r.times.begin(), r.times.end(), [&](double t) {
                        return t >= periodStart && t <= periodEnd;
                    });
    for (const RecordGap &g : findRecordGaps(r.times, limits_)) {
        // Only what the period's counts took over matters; a gap in the look-back alone does not.
        if (g.to <= periodStart || g.from >= periodEnd) continue;
        const double days = g.to - g.from;
        // Example: 0.0625 days rounds to 90 minutes, shown as "1 ч 30 мин".
        const qint64 minutes = qRound64(days * 1440);
        const QString length =
            minutes >= 60 ? QStringLiteral("%1 ч %2 мин").arg(minutes / 60).arg(minutes % 60)
                          : QStringLiteral("%1 мин").arg(minutes);
        for (int k = 0; k < 2; ++k) {
            if (!kp::config::countsPassengers(r.roles[k])) continue;
            // Readings not aligned one-to-one with the times cannot be indexed by the gap and are
            // skipped.
            if (r.readings[k].size() != r.times.size()) continue;
            const double before = r.readings[k][g.before];
            // Example: before 120, after 150 gives 30; after 20 (below 120) gives 20.
            const double after = r.readings[k][g.before + 1];
            // After a restart inside the gap the reading itself was counted.
            const double taken = after >= before ? after - before : after;
            // A unit that only reported in, its counters standing still, lost nothing.
            if (taken <= 0) continue;
            QString detail = QStringLiteral("Нет записей с %1 до %2 (%3). Следующая запись "
                                            "засчитала %4 пасс. за все это время.")
                                 .arg(displayText(g.from, locale_), displayText(g.to, locale_),
                                      length, number(taken));
            if (g.from < periodStart)
                detail += QStringLiteral(" Пропуск начался до начала периода.");
            add(NoteKind::Gap, r.inputs[k], r.roles[k], g.from, detail);
        }
    }
}

void DataChecks::endVehicle(const QString &label, bool complete) {
    if (!vehicleOpen_) return;
    vehicleOpen_ = false;
    inputOpen_ = false;
    // A cancelled or failed vehicle gets no NoData note.
    if (complete && !dataInPeriod_)
        add(NoteKind::NoData, 0, InputRole::Unknown, std::nan(""),
            QStringLiteral("Ни одной записи счетчиков этого ТС за период. Проверьте связь с "
                           "блоком, источник данных (GSM/USB) и выбранный период."));
    if (complete) {
        bool anyRose = false;
        bool hasEntering = false;
        bool hasLeaving = false;
        for (const InputState &s : inputs_) {
            anyRose = anyRose || s.rose;
            hasEntering = hasEntering || s.role == InputRole::Entering;
            hasLeaving = hasLeaving || s.role == InputRole::Leaving;
        }
        if (anyRose) {
            for (const InputState &s : inputs_) {
                // An input that never reached endInput is not judged dead.
                if (!kp::config::countsPassengers(s.role) || s.rose || !s.complete) continue;
                add(NoteKind::DeadInput, s.input, s.role, std::nan(""),
                    QStringLiteral("За весь период вход не посчитал ни одного пассажира, хотя "
                                   "другие входы ТС считали. Проверьте датчик и его "
                                   "подключение."));
            }
        }
        if (hasEntering && hasLeaving) {
            const std::int64_t diff =
                entering_ > leaving_ ? entering_ - leaving_ : leaving_ - entering_;
            const double larger = double(std::max(entering_, leaving_));
            const double allowed =
                std::max(double(limits_.balanceMinimum), limits_.balanceShare * larger);
            // allowed is max(5, 5% of the larger total). In 200, out 190: diff 10 equals allowed
            // 10, so no note. Out 188: diff 12 > 10 gives a note with 12/200 = 6.0%. Since allowed
            // is at least 5, larger is positive whenever the percentage is computed.
            if (double(diff) > allowed)
                add(NoteKind::Imbalance, 0, InputRole::Unknown, std::nan(""),
                    QStringLiteral("За период вошло %1 пасс., вышло %2: разница %3 (%4% от "
                                   "большего). Обычная погрешность датчиков 2-3%; проверьте "
                                   "датчики дверей.")
                        .arg(entering_)
                        .arg(leaving_)
                        .arg(diff)
                        .arg(locale_.toString(100.0 * double(diff) / larger, 'f', 1)));
            // The load on board, interval by interval from the period start.
            std::stable_sort(loadSteps_.begin(), loadSteps_.end(),
                             [](const auto &a, const auto &b) { return a.first < b.first; });
            // Steps are summed per interval and judged only after an interval's last step, since
            // in and out come from different inputs. Steps (5, +3), (5, −4), (6, −2): after
            // interval 5 the load is −1, so firstNegative is 5 and firstLoad is −1; after interval
            // 6 it is −3, the lowest, at 6.
            std::int64_t load = 0;
            std::int64_t lowest = 0;
            std::int64_t firstNegative = -1;
            std::int64_t firstLoad = 0;
            std::int64_t lowestAt = -1;
            for (std::size_t i = 0; i < loadSteps_.size(); ++i) {
                load += loadSteps_[i].second;
                const bool last =
                    i + 1 == loadSteps_.size() || loadSteps_[i + 1].first != loadSteps_[i].first;
                if (!last) continue;
                if (load < 0 && firstNegative < 0) {
                    firstNegative = loadSteps_[i].first;
                    firstLoad = load;
                }
                if (load < lowest) {
                    lowest = load;
                    lowestAt = loadSteps_[i].first;
                }
            }
            if (firstNegative >= 0)
                add(NoteKind::NegativeLoad, 0, InputRole::Unknown, grid_->start(firstNegative),
                    QStringLiteral("С начала периода вышло больше, чем вошло: в салоне %1 пасс. "
                                   "в %2, наименьшее значение %3 в %4. Возможно, в начале "
                                   "периода в салоне уже были пассажиры или датчик выхода "
                                   "считает лишнее.")
                        .arg(firstLoad)
                        .arg(at(firstNegative))
                        .arg(lowest)
                        .arg(at(lowestAt)));
        }
    }
    // Every note added since beginVehicle gets the label, including those of a vehicle that did
    // not complete.
    for (qsizetype i = firstNote_; i < notes_.size(); ++i)
        notes_[i].vehicle = label;
    // The other per-vehicle fields are reset at the next beginVehicle.
    inputs_.clear();
    loadSteps_.clear();
}

} // namespace kp::calc
