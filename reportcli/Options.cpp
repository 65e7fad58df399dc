/*
 * Turns the report tool's command-line words into Options in two passes. The first pass sorts each
 * --name, --name=value or --name value word into switches and a map of values, refusing unknown,
 * repeated and bare words. The second pass checks and converts each group in turn: vehicles,
 * period, interval, source, mode, output and mail, work settings and export settings. The first
 * problem found ends parsing, and its message is returned in the result's error. Presets,
 * intervals and modes are matched by an English alias or by the main window's caption, trimmed and
 * case-insensitively.
 */
#include "reportcli/Options.h"

#include "results/PeriodBox.h"

#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

namespace kp::reportcli {

namespace {

// One period preset: the command-line alias, the window's caption and the preset id passed to
// results::presetDates.
struct NamedPreset {
    const char *alias;
    const char *name; // the window's item
    int item;
};

// The window's names first; "За предыдущюю неделю" is the window's own spelling, the correct
// one is taken too.
const NamedPreset kPresets[] = {
    {"today", "С начала суток", results::PresetToday},
    {"yesterday", "За предыдущие сутки", results::PresetYesterday},
    {"this-week", "С начала недели", results::PresetThisWeek},
    {"last-week", "За предыдущюю неделю", results::PresetPreviousWeek},
    {"this-month", "С начала месяца", results::PresetThisMonth},
    {"last-month", "За предыдущий месяц", results::PresetPreviousMonth},
};

struct NamedInterval {
    const char *alias;
    const char *caption; // the window's item, in list order
};

// The order matters: an entry's index is passed to results::intervalsPerDayForItem as the window's
// list position.
const NamedInterval kIntervals[] = {
    {"1h", "1 час"},    {"30m", "30 минут"}, {"10m", "10 минут"}, {"5m", "5 минут"},
    {"1m", "1 минута"}, {"1d", "1 день"},    {"1w", "1 неделя"},
};

struct NamedMode {
    const char *alias;
    const char *caption;
    results::DisplayMode mode;
};

// Each display mode is matched by its alias or its window caption, as listed in the unknown-mode
// message.
const NamedMode kModes[] = {
    {"inout", "Вход./Выход.", results::DisplayMode::InOut},
    {"carried", "Перевезенные", results::DisplayMode::Sum},
    {"load", "Наполняемость", results::DisplayMode::Load},
};

// The tables hold UTF-8 literals, so captions are converted with fromUtf8, while the ASCII aliases
// use fromLatin1.
QString u(const char *s) { return QString::fromUtf8(s); }

// Only the given text is trimmed; e.g. " Yesterday " matches the alias yesterday.
bool sameName(const QString &given, const QString &name) {
    return given.trimmed().compare(name, Qt::CaseInsensitive) == 0;
}

// Date-and-time forms are tried first, then bare dates, which become midnight of that day; the
// first valid parse wins. E.g. 2026-12-11 gives 00:00 on that day. Text that no form accepts gives
// an invalid QDateTime.
QDateTime parseMoment(const QString &text) {
    const QString t = text.trimmed();
    for (const char *f :
         {"dd.MM.yyyy HH:mm:ss", "dd.MM.yyyy H:mm:ss", "dd.MM.yyyy HH:mm", "dd.MM.yyyy H:mm",
          "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-dd HH:mm:ss", "yyyy-MM-ddTHH:mm", "yyyy-MM-dd HH:mm"}) {
        const QDateTime d = QDateTime::fromString(t, QString::fromLatin1(f));
        if (d.isValid()) return d;
    }
    for (const char *f : {"dd.MM.yyyy", "yyyy-MM-dd"}) {
        const QDate d = QDate::fromString(t, QString::fromLatin1(f));
        if (d.isValid()) return QDateTime(d, QTime(0, 0));
    }
    return {};
}

// Splits on commas and semicolons, trims each part and drops empty ones: "a@x; ,b@y" gives [a@x,
// b@y].
QStringList addressList(const QString &text) {
    QStringList out;
    for (const QString &a :
         text.split(QRegularExpression(QStringLiteral("[,;]")), Qt::SkipEmptyParts))
        if (!a.trimmed().isEmpty()) out << a.trimmed();
    return out;
}

// Options that take a value; every other option is a switch.
const QStringList &valueOptions() {
    static const QStringList names = {
        QStringLiteral("group"),        QStringLiteral("subgroup"),
        QStringLiteral("devices"),      QStringLiteral("period"),
        QStringLiteral("from"),         QStringLiteral("to"),
        QStringLiteral("interval"),     QStringLiteral("source"),
        QStringLiteral("mode"),         QStringLiteral("output"),
        QStringLiteral("format"),       QStringLiteral("mail-to"),
        QStringLiteral("mail-cc"),      QStringLiteral("mail-bcc"),
        QStringLiteral("mail-subject"), QStringLiteral("mail-password-env"),
        QStringLiteral("work-dir"),     QStringLiteral("lock-timeout"),
        QStringLiteral("notes-csv"),    QStringLiteral("pages"),
        QStringLiteral("dpi"),          QStringLiteral("jpeg-quality"),
        QStringLiteral("sheets"),
    };
    return names;
}

// Options that never take a value; --quiet=1 is refused in parseArguments.
const QStringList &switchOptions() {
    static const QStringList names = {QStringLiteral("help"), QStringLiteral("no-checks"),
                                      QStringLiteral("no-notes-page"), QStringLiteral("quiet")};
    return names;
}

// A list of numbers and ranges separated by commas, with spaces allowed around each part: "1-3, 5"
// matches, while "1-" and "3," do not. The order of a range's ends and zero values are not
// checked.
bool validPages(const QString &pages) {
    static const QRegularExpression re(
        QStringLiteral("^\\s*\\d+\\s*(-\\s*\\d+\\s*)?(,\\s*\\d+\\s*(-\\s*\\d+\\s*)?)*$"));
    return re.match(pages).hasMatch();
}

} // namespace

// Each preset's window caption followed by its alias, as listed in the unknown-period message.
QStringList presetNames() {
    QStringList out;
    for (const NamedPreset &p : kPresets)
        out << u(p.name) << QString::fromLatin1(p.alias);
    return out;
}

ParseResult parseArguments(const QStringList &args, const QDateTime &now) {
    ParseResult r;
    Options &o = r.options;
    // Stores the message and returns a copy of the result, including whatever options were set
    // before the failure.
    auto fail = [&r](const QString &message) {
        r.error = message;
        return r;
    };

    QMap<QString, QString> values;
    QStringList switches;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        // A bare "--" ends the options; any word after it is refused, so it is accepted only as
        // the last word.
        if (a == QStringLiteral("--")) {
            if (i + 1 < args.size())
                return fail(QStringLiteral("Лишний аргумент «%1»: программа не принимает "
                                           "файлов и слов без ключа.")
                                .arg(args[i + 1]));
            break;
        }
        if (a == QStringLiteral("-h")) {
            switches << QStringLiteral("help");
            continue;
        }
        // A single dash other than -h, and any bare word, counts as an extra argument.
        if (!a.startsWith(QStringLiteral("--")))
            return fail(QStringLiteral("Лишний аргумент «%1»: все параметры задаются ключами, "
                                       "например --group или --period.")
                            .arg(a));
        QString name = a.mid(2);
        QString value;
        bool hasValue = false;
        // --name=value splits at the first '=': --output=a=b.pdf gives the name output and the
        // value a=b.pdf.
        if (const qsizetype eq = name.indexOf(u'='); eq >= 0) {
            value = name.mid(eq + 1);
            name = name.left(eq);
            hasValue = true;
        }
        if (switchOptions().contains(name)) {
            if (hasValue) return fail(QStringLiteral("Ключ --%1 не принимает значения.").arg(name));
            switches << name;
            continue;
        }
        if (!valueOptions().contains(name))
            return fail(QStringLiteral("Неизвестный ключ «%1». Список ключей: --help.").arg(a));
        // Without '=', the next word is the value whatever it looks like: --output --quiet takes
        // "--quiet" as the file name.
        if (!hasValue) {
            if (i + 1 >= args.size())
                return fail(QStringLiteral("После ключа --%1 нужно значение.").arg(name));
            value = args[++i];
        }
        // A repeated value option fails even when both values are equal; a repeated switch is
        // accepted.
        if (values.contains(name)) return fail(QStringLiteral("Ключ --%1 задан дважды.").arg(name));
        values.insert(name, value);
    }

    // Help returns before every later check, so --help without vehicles still succeeds; errors
    // from the first pass still fail.
    if (switches.contains(QStringLiteral("help"))) {
        o.help = true;
        return r;
    }
    o.checks = !switches.contains(QStringLiteral("no-checks"));
    o.notesPage = !switches.contains(QStringLiteral("no-notes-page"));
    o.quiet = switches.contains(QStringLiteral("quiet"));

    // Vehicles.
    o.vehicles.group = values.value(QStringLiteral("group")).trimmed();
    o.vehicles.subgroup = values.value(QStringLiteral("subgroup")).trimmed();
    // Numbers may be separated by commas, semicolons or whitespace, and duplicates are kept once
    // in first-seen order: "517,1024 517" gives [517, 1024]. A --devices value that yields no
    // number fails.
    if (values.contains(QStringLiteral("devices"))) {
        for (const QString &d :
             values.value(QStringLiteral("devices"))
                 .split(QRegularExpression(QStringLiteral("[,;\\s]+")), Qt::SkipEmptyParts)) {
            bool ok = false;
            const int n = d.toInt(&ok);
            if (!ok)
                return fail(QStringLiteral("Номер устройства «%1» не число. Пример: "
                                           "--devices 517,1024.")
                                .arg(d));
            if (!o.vehicles.devices.contains(n)) o.vehicles.devices << n;
        }
        if (o.vehicles.devices.isEmpty())
            return fail(QStringLiteral("В --devices не указано ни одного номера устройства."));
    }
    // Vehicles come from exactly one source: a group (optionally with a subgroup) or a device
    // list.
    if (!o.vehicles.subgroup.isEmpty() && o.vehicles.group.isEmpty())
        return fail(QStringLiteral("Подгруппа задается вместе с группой: --group и --subgroup."));
    if (!o.vehicles.group.isEmpty() && !o.vehicles.devices.isEmpty())
        return fail(QStringLiteral("Укажите ТС одним способом: группой (--group) или номерами "
                                   "устройств (--devices)."));
    if (o.vehicles.group.isEmpty() && o.vehicles.devices.isEmpty())
        return fail(QStringLiteral("Не указаны ТС: задайте --group (и, если нужно, --subgroup) "
                                   "или --devices."));

    // Period: a preset, or two moments; yesterday when neither is given.
    const bool hasFrom = values.contains(QStringLiteral("from"));
    const bool hasTo = values.contains(QStringLiteral("to"));
    // A preset and explicit moments exclude each other, and --from needs --to.
    if (values.contains(QStringLiteral("period")) && (hasFrom || hasTo))
        return fail(QStringLiteral("Укажите период одним способом: --period или --from и --to."));
    if (hasFrom != hasTo)
        return fail(QStringLiteral("Для произвольного периода нужны оба ключа: --from и --to."));
    if (hasFrom) {
        o.from = parseMoment(values.value(QStringLiteral("from")));
        o.to = parseMoment(values.value(QStringLiteral("to")));
        for (const auto &[key, moment] :
             {std::pair{QStringLiteral("from"), o.from}, std::pair{QStringLiteral("to"), o.to}})
            if (!moment.isValid())
                return fail(QStringLiteral("Момент «%1» в --%2 не распознан. Пример: "
                                           "\"11.12.2026 08:00\" или 2026-12-11T08:00.")
                                .arg(values.value(key), key));
        // Equal moments fail too, so the period is never empty.
        if (o.from >= o.to) return fail(QStringLiteral("Начало периода должно быть раньше конца."));
        // The caption keeps the operator's own text for both moments, joined by an en dash.
        o.periodText = values.value(QStringLiteral("from")) + QStringLiteral(" – ") +
                       values.value(QStringLiteral("to"));
    } else {
        // With no --period and no --from/--to, the alias yesterday is used.
        const QString given = values.value(QStringLiteral("period"), QStringLiteral("yesterday"));
        const NamedPreset *found = nullptr;
        // The loop does not break, so every preset is tested and the last match wins. The third
        // condition also accepts the correctly spelled previous-week caption.
        for (const NamedPreset &p : kPresets)
            if (sameName(given, QString::fromLatin1(p.alias)) || sameName(given, u(p.name)) ||
                (p.item == results::PresetPreviousWeek &&
                 sameName(given, QStringLiteral("За предыдущую неделю"))))
                found = &p;
        if (!found)
            return fail(QStringLiteral("Неизвестный период «%1». Возможные: %2.")
                            .arg(given, presetNames().join(QStringLiteral(", "))));
        const auto dates = results::presetDates(found->item, now.date());
        // The preset's dates become bounds at midnight.
        o.from = QDateTime(dates->begin, QTime(0, 0));
        o.to = QDateTime(dates->end, QTime(0, 0));
        o.periodText = u(found->name);
    }

    // Interval.
    if (values.contains(QStringLiteral("interval"))) {
        const QString given = values.value(QStringLiteral("interval"));
        int item = -1;
        for (int i = 0; i < int(std::size(kIntervals)); ++i)
            if (sameName(given, QString::fromLatin1(kIntervals[i].alias)) ||
                sameName(given, u(kIntervals[i].caption)))
                item = i;
        // An unknown interval lists every alias with its caption in the message.
        if (item < 0) {
            QStringList known;
            for (const NamedInterval &n : kIntervals)
                known << QStringLiteral("%1 (%2)").arg(QString::fromLatin1(n.alias), u(n.caption));
            return fail(QStringLiteral("Неизвестный интервал «%1». Возможные: %2.")
                            .arg(given, known.join(QStringLiteral(", "))));
        }
        // Without --interval, these two fields keep the values Options starts with.
        o.intervalsPerDay = results::intervalsPerDayForItem(item, 24);
        o.intervalCaption = u(kIntervals[item].caption);
    }

    // Data source.
    if (values.contains(QStringLiteral("source"))) {
        // The value is trimmed and upper-cased, so " usb " is accepted; the message repeats the
        // text as given.
        const QString s = values.value(QStringLiteral("source")).trimmed().toUpper();
        if (s != QStringLiteral("GSM") && s != QStringLiteral("USB"))
            return fail(QStringLiteral("Источник данных «%1» неизвестен: GSM или USB.")
                            .arg(values.value(QStringLiteral("source"))));
        // USB sets gsm to false; without --source, gsm is not touched here.
        o.gsm = s == QStringLiteral("GSM");
    }

    // Display mode.
    if (values.contains(QStringLiteral("mode"))) {
        const QString given = values.value(QStringLiteral("mode"));
        bool found = false;
        // As with presets, the last matching mode wins.
        for (const NamedMode &m : kModes)
            if (sameName(given, QString::fromLatin1(m.alias)) || sameName(given, u(m.caption))) {
                o.mode = m.mode;
                found = true;
            }
        if (!found)
            return fail(QStringLiteral("Неизвестный режим «%1». Возможные: inout (Вход./Выход.), "
                                       "carried (Перевезенные), load (Наполняемость).")
                            .arg(given));
    }

    // Output and mail.
    o.output = values.value(QStringLiteral("output"));
    // The format is trimmed and lower-cased, while the output path is kept exactly as given.
    o.format = values.value(QStringLiteral("format")).trimmed().toLower();
    o.mailTo = addressList(values.value(QStringLiteral("mail-to")));
    o.mailCc = addressList(values.value(QStringLiteral("mail-cc")));
    o.mailBcc = addressList(values.value(QStringLiteral("mail-bcc")));
    o.mailSubject = values.value(QStringLiteral("mail-subject"));
    o.mailPasswordEnv = values.value(QStringLiteral("mail-password-env")).trimmed();
    // The report goes to a file, to mail, or both; at least one is required.
    if (o.output.isEmpty() && o.mailTo.isEmpty())
        return fail(QStringLiteral("Не указано, куда отправить отчет: --output ФАЙЛ и (или) "
                                   "--mail-to АДРЕС."));
    // Mail options without a recipient are refused rather than ignored.
    if (o.mailTo.isEmpty() && (!o.mailCc.isEmpty() || !o.mailBcc.isEmpty() ||
                               !o.mailSubject.isEmpty() || !o.mailPasswordEnv.isEmpty()))
        return fail(QStringLiteral("Ключи письма (--mail-cc, --mail-bcc, --mail-subject, "
                                   "--mail-password-env) нужны только вместе с --mail-to."));
    // Without --format, the output's suffix decides: report.JPG gives jpg and then jpeg. With no
    // output (mail only), the format is pdf. An output without a suffix leaves the format empty,
    // which fails below.
    if (o.format.isEmpty())
        o.format =
            o.output.isEmpty() ? QStringLiteral("pdf") : QFileInfo(o.output).suffix().toLower();
    // Short spellings become the longer names (jpg to jpeg, tif to tiff); other formats are not
    // checked here.
    if (o.format == QStringLiteral("jpg")) o.format = QStringLiteral("jpeg");
    if (o.format == QStringLiteral("tif")) o.format = QStringLiteral("tiff");
    if (o.format.isEmpty())
        return fail(QStringLiteral("Формат отчета не задан: укажите --format (например, pdf) или "
                                   "файл с расширением."));

    o.workDir = values.value(QStringLiteral("work-dir"));
    o.notesCsv = values.value(QStringLiteral("notes-csv"));
    if (values.contains(QStringLiteral("lock-timeout"))) {
        bool ok = false;
        o.lockTimeoutSeconds = values.value(QStringLiteral("lock-timeout")).toInt(&ok);
        // A non-numeric or negative timeout fails; 0 is allowed.
        if (!ok || o.lockTimeoutSeconds < 0)
            return fail(QStringLiteral("--lock-timeout: нужно число секунд, 0 или больше."));
    }

    // Export settings.
    o.pages = values.value(QStringLiteral("pages")).trimmed();
    // Only the shape of the page list is checked, not whether the pages exist.
    if (!o.pages.isEmpty() && !validPages(o.pages))
        return fail(
            QStringLiteral("Страницы «%1» заданы неверно. Пример: --pages 1-3,5.").arg(o.pages));
    if (values.contains(QStringLiteral("dpi"))) {
        bool ok = false;
        o.dpi = values.value(QStringLiteral("dpi")).toInt(&ok);
        // Both bounds are inclusive: 36 and 600 are accepted.
        if (!ok || o.dpi < 36 || o.dpi > 600)
            return fail(QStringLiteral("--dpi: разрешение рисунков от 36 до 600 точек на дюйм."));
    }
    if (values.contains(QStringLiteral("jpeg-quality"))) {
        bool ok = false;
        o.jpegQuality = values.value(QStringLiteral("jpeg-quality")).toInt(&ok);
        if (!ok || o.jpegQuality < 1 || o.jpegQuality > 100)
            return fail(QStringLiteral("--jpeg-quality: качество JPEG от 1 до 100."));
    }
    if (values.contains(QStringLiteral("sheets"))) {
        const QString s = values.value(QStringLiteral("sheets")).trimmed().toLower();
        if (s != QStringLiteral("data") && s != QStringLiteral("pages"))
            return fail(QStringLiteral("--sheets: data (одна таблица) или pages (как на бумаге)."));
        // dataModeSet lets a caller tell an explicit --sheets choice from the default.
        o.dataMode = s == QStringLiteral("data");
        o.dataModeSet = true;
    }
    return r;
}

// Repeats by hand the option names, aliases and captions of the lists and tables above, so it must
// change along with them.
QString helpText() {
    return QStringLiteral(
        R"(Использование: kelvon-passengers-report [КЛЮЧИ]

Считает пассажиров выбранных ТС за период, как кнопка «Расчет» главного окна, и
записывает отчет по шаблону trans.fr3 в файл или отправляет его по почте. Берет
настройки из папки TS рядом с программой.

ТС (одно из двух):
  --group ГРУППА          группа по имени или номеру, как в дереве ТС
  --subgroup ПОДГРУППА    подгруппа этой группы, по имени или номеру
  --devices 517,1024      номера устройств через запятую

Период (по умолчанию — за предыдущие сутки):
  --period НАЗВАНИЕ       today (С начала суток), yesterday (За предыдущие сутки),
                          this-week (С начала недели), last-week (За предыдущую неделю),
                          this-month (С начала месяца), last-month (За предыдущий месяц)
  --from МОМЕНТ --to МОМЕНТ
                          произвольный период: "11.12.2026 08:00" или 2026-12-11T08:00

Расчет:
  --interval ИНТЕРВАЛ     1h (1 час, по умолчанию), 30m, 10m, 5m, 1m, 1d (1 день), 1w (1 неделя)
  --source GSM|USB        источник данных (по умолчанию GSM)
  --mode РЕЖИМ            inout (Вход./Выход., по умолчанию), carried (Перевезенные),
                          load (Наполняемость)
  --no-checks             не проверять данные счетчиков
  --work-dir ПАПКА        папка для result.dbf и temp.dbf (по умолчанию — временная папка;
                          таблица главного окна не затрагивается)
  --lock-timeout СЕКУНДЫ  сколько ждать окончания чужого расчета (по умолчанию 600)

Отчет:
  --output ФАЙЛ           куда записать отчет
  --format ФОРМАТ         pdf, html, xlsx, xml, rtf, bmp, jpeg, tiff, gif, txt, csv, ods, odt
                          (по умолчанию — по расширению файла, без файла — pdf)
  --pages 1-3,5           только эти страницы (по умолчанию все)
  --dpi ЧИСЛО             разрешение рисунков (по умолчанию 150)
  --jpeg-quality ЧИСЛО    качество JPEG, 1–100 (по умолчанию 90)
  --sheets data|pages     таблицы (xlsx, ods, xml, csv): одна таблица данных или страницы
                          как на бумаге (по умолчанию data для csv, pages для остальных)
  --no-notes-page         без страницы «Проверка данных»
  --notes-csv ФАЙЛ        записать замечания проверки данных в CSV

Почта (настройки сервера — из TS/Mail.ini, как в окне просмотра):
  --mail-to АДРЕС[,АДРЕС] кому отправить отчет
  --mail-cc АДРЕС[,АДРЕС] копия
  --mail-bcc АДРЕС[,...]  скрытая копия
  --mail-subject ТЕМА     тема письма
  --mail-password-env ИМЯ переменная окружения с паролем SMTP (пароль в командной строке
                          не принимается); без нее пароль берется из хранилища паролей

Прочее:
  --quiet                 не показывать ход расчета
  -h, --help              эта справка
  --                      конец ключей

Коды завершения:
  0  отчет записан (или отправлен)
  1  другая ошибка (шаблон не читается, отчет не подготовлен)
  2  неверные аргументы
  3  сервер мониторинга недоступен
  4  отчет записан, но по некоторым ТС расчет не удался (они перечислены)
  5  нет данных для отчета
  6  отчет не удалось записать или отправить
  7  чужой расчет не закончился за время ожидания (--lock-timeout)
)");
}

} // namespace kp::reportcli
