#include "Checks.h"

#include "Run.h"
#include "Statements.h"

#include <algorithm>
#include <cmath>

namespace kp::calc {

QString noteKindText(NoteKind kind) {
    switch (kind) {
    case NoteKind::Failure:
        return QStringLiteral("Сбой расчета");
    case NoteKind::CounterFall:
        return QStringLiteral("Падение счетчика");
    case NoteKind::Gap:
        return QStringLiteral("Пропуск записей");
    case NoteKind::FirstInterval:
        return QStringLiteral("Первый интервал");
    case NoteKind::DeadInput:
        return QStringLiteral("Датчик не считает");
    case NoteKind::Imbalance:
        return QStringLiteral("Вход и выход не сходятся");
    case NoteKind::NegativeLoad:
        return QStringLiteral("Наполняемость ниже нуля");
    }
    return QString();
}

QString roleText(InputRole role) {
    return kp::config::countsPassengers(role) ? kp::config::inputRoleCaption(role) : QString();
}

QString noteText(const CheckNote &n, int column, const QLocale &locale) {
    switch (column) {
    case NoteVehicle:
        return n.vehicle.isEmpty() && n.kind == NoteKind::Failure ? QStringLiteral("весь расчет")
                                                                  : n.vehicle;
    case NoteInput: {
        if (n.input <= 0) return QString();
        const QString role = roleText(n.role);
        return role.isEmpty() ? QString::number(n.input)
                              : QStringLiteral("%1 (%2)").arg(n.input).arg(role);
    }
    case NoteKindColumn:
        return noteKindText(n.kind);
    case NoteMoment:
        if (!std::isnan(n.moment)) return displayText(n.moment, locale);
        return n.kind == NoteKind::Failure ? QString() : QStringLiteral("весь период");
    case NoteDetail:
        return n.detail;
    }
    return QString();
}

QList<CheckNote> notesWithFailuresFirst(const QList<RunFailure> &failures,
                                        const QList<CheckNote> &notes) {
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

DataChecks::DataChecks(QLocale locale, CheckLimits limits)
    : locale_(std::move(locale)), limits_(limits) {
    locale_.setNumberOptions(QLocale::OmitGroupSeparator);
}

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

void DataChecks::beginInput(std::int32_t device, int input, InputRole role,
                            const IntervalGrid &grid) {
    if (!vehicleOpen_ || device != device_) {
        // A vehicle that was never ended (its work failed before the run could say so) is
        // dropped as a whole: its notes stay, unjudged.
        vehicleOpen_ = true;
        device_ = device;
        firstNote_ = notes_.size();
        inputs_.clear();
        entering_ = leaving_ = 0;
        loadSteps_.clear();
    }
    grid_.emplace(grid);
    InputState s;
    s.input = input;
    s.role = role;
    inputs_.append(s);
    // A vehicle seen for the first time starts with every input Unknown (the default).
    InputRoles &r = roles_[device];
    if (input >= 1 && input <= kp::config::kInputCount) r[input - 1] = role;
    inputOpen_ = true;
}

void DataChecks::record(std::int64_t j, const IntervalSeen &seen) {
    InputState &s = inputs_.last();
    if (seen.hasData) {
        if (s.firstIndex < 0) {
            s.firstIndex = j;
            s.firstCount = seen.count;
        } else {
            if (seen.count > 0) s.rises.push_back(seen.count);
            if (j - s.lastData > 1 && seen.count > 0) {
                // The intervals between hold no record: their passengers show up here.
                const std::int64_t missing = j - s.lastData - 1;
                add(NoteKind::Gap, s.input, s.role, grid_->start(s.lastData + 1),
                    QStringLiteral("Нет записей с %1 до %2 (интервалов: %3). Пассажиры этого "
                                   "времени (%4) засчитаны в интервал %2.")
                        .arg(at(s.lastData + 1), at(j))
                        .arg(missing)
                        .arg(seen.count));
            }
        }
        if (seen.count > 0) s.rose = true;
        if (seen.count < 0)
            add(NoteKind::CounterFall, s.input, s.role, grid_->start(j),
                QStringLiteral("Показание счетчика упало с %1 до %2: блок, вероятно, "
                               "перезапускался. Падение не посчитано, счет продолжен от %2.")
                    .arg(number(seen.before), number(seen.after)));
        s.lastData = j;
    }
    if (seen.rowIn == 0 && seen.rowOut == 0) return;
    if (s.role == InputRole::Entering) entering_ += seen.rowIn;
    if (s.role == InputRole::Leaving) leaving_ -= seen.rowOut;
    if (s.role == InputRole::Entering || s.role == InputRole::Leaving)
        loadSteps_.emplace_back(j, seen.rowIn + seen.rowOut);
}

void DataChecks::endInput() {
    if (!inputOpen_) return;
    inputOpen_ = false;
    InputState &s = inputs_.last();
    s.complete = true;
    if (s.firstIndex < 0 || s.firstCount <= limits_.firstMinimum) return;
    // The median of the other positive counts; none counts as 0.
    double median = 0;
    std::vector<std::int64_t> &r = s.rises;
    if (!r.empty()) {
        const std::size_t mid = r.size() / 2;
        std::nth_element(r.begin(), r.begin() + mid, r.end());
        median = double(r[mid]);
        if (r.size() % 2 == 0) {
            const std::int64_t below = *std::max_element(r.begin(), r.begin() + mid);
            median = (median + double(below)) / 2;
        }
    }
    if (double(s.firstCount) <= limits_.firstRatio * median) return;
    add(NoteKind::FirstInterval, s.input, s.role, grid_->start(s.firstIndex),
        QStringLiteral("Первый интервал с данными засчитал %1 пасс. от нуля, а медиана "
                       "остальных интервалов входа %2. Если блок не обнуляет счетчики в начале "
                       "рейса, это накопленное показание, а не пассажиры интервала.")
            .arg(s.firstCount)
            .arg(number(median)));
}

void DataChecks::endVehicle(const QString &label, bool complete) {
    if (!vehicleOpen_) return;
    vehicleOpen_ = false;
    inputOpen_ = false;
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
    for (qsizetype i = firstNote_; i < notes_.size(); ++i)
        notes_[i].vehicle = label;
    inputs_.clear();
    loadSteps_.clear();
}

} // namespace kp::calc
