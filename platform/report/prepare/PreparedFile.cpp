// The prepared report file: a magic word, a format number, then the pages and their primitives
// through QDataStream, so that a report saved from the preview opens again as it was. Format 1
// had no values beside the texts and no mark of header and footer texts; it still opens.
#include "Prepared.h"
#include "platform/report/model/ReportError.h"

#include <QDateTime>

namespace kp::report {

namespace {
// The first word of every file; loadPrepared refuses anything else before it reads further.
constexpr quint32 kMagic = 0x4B505052; // "KPPR"
// The format savePrepared writes. loadPrepared reads this one and kFirstVersion and refuses every
// other number.
constexpr quint32 kVersion = 2;
constexpr quint32 kFirstVersion = 1; // texts without their values

// A value by a tag of its own, so that a file can only ever produce these four kinds.
enum class ValueTag : quint8 { None, Integer, Real, Moment, Text };

// Writes one tag byte, then the value in the stream form of its kind. Every integer type widens to
// qlonglong and float widens to double, so 7 stored as an int and 7 stored as a uint both read
// back as qlonglong 7. Any other type, an invalid QVariant included, writes only the None tag and
// reads back invalid.
void writeValue(QDataStream &s, const QVariant &v) {
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        s << quint8(ValueTag::Integer) << v.toLongLong();
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        s << quint8(ValueTag::Real) << v.toDouble();
        return;
    case QMetaType::QDateTime:
        s << quint8(ValueTag::Moment) << v.toDateTime();
        return;
    case QMetaType::QString:
        s << quint8(ValueTag::Text) << v.toString();
        return;
    default:
        s << quint8(ValueTag::None);
    }
}

// False for a tag this format does not know.
bool readValue(QDataStream &s, QVariant *v) {
    // Starts at 0, so a stream that has already failed yields the None tag. The caller checks the
    // stream status after the loops.
    quint8 tag = 0;
    s >> tag;
    switch (ValueTag(tag)) {
    case ValueTag::None:
        *v = QVariant();
        return true;
    case ValueTag::Integer: {
        qlonglong n = 0;
        s >> n;
        *v = n;
        return true;
    }
    case ValueTag::Real: {
        double d = 0;
        s >> d;
        *v = d;
        return true;
    }
    case ValueTag::Moment: {
        QDateTime t;
        s >> t;
        *v = t;
        return true;
    }
    case ValueTag::Text: {
        QString t;
        s >> t;
        *v = t;
        return true;
    }
    }
    // Reached only for a tag byte beyond Text. The loader treats that as a damaged file.
    return false;
}

// The order of fields here must match the reader below. The same holds for every sequence written
// in savePrepared and read in loadPrepared.
QDataStream &operator<<(QDataStream &s, const Font &f) {
    return s << f.family << f.pointSize << f.bold << f.italic;
}
QDataStream &operator>>(QDataStream &s, Font &f) {
    return s >> f.family >> f.pointSize >> f.bold >> f.italic;
}

// Every load failure goes through here, so each message carries its reason and the file name given
// to loadPrepared. That name is empty when the caller passed none.
[[noreturn]] void broken(const QString &file, const QString &why) {
    ErrorDetails d;
    d.message = QStringLiteral("Подготовленный отчет не открыт: %1.").arg(why);
    d.file = file;
    throw ReportError(d);
}
} // namespace

void savePrepared(const PreparedReport &r, QIODevice &device) {
    QDataStream s(&device);
    // The stream version is fixed, so the byte layout does not depend on the Qt build that writes
    // the file. loadPrepared sets the same version.
    s.setVersion(QDataStream::Qt_6_4);
    // Counts are written as qint32, the type the loader reads them back as.
    s << kMagic << kVersion << r.title << qint32(r.pages.size());
    for (const PreparedPage &p : r.pages) {
        s << p.width << p.height << p.landscape << qint32(p.primitives.size());
        for (const Primitive &q : p.primitives) {
            s << qint32(q.kind) << q.rect << q.object << q.text << q.font << qint32(q.align)
              << q.wrap << q.color << q.fill << q.penWidth << q.tableRow << q.tableColumn
              << q.repeated;
            // The value comes after the fixed fields and before the kind-specific data, the place
            // where a format 2 reader expects it.
            writeValue(s, q.value);
            // Only pictures carry an image, and only charts carry a picture and chart data. The
            // loader must therefore read the kind first to know what follows.
            if (q.kind == Primitive::Kind::Picture) s << q.image;
            if (q.kind == Primitive::Kind::Chart) {
                s << q.picture << qint32(q.chart.arrangement) << q.chart.background << q.chart.frame
                  << qint32(q.chart.series.size());
                for (const ChartSeriesData &d : q.chart.series)
                    s << d.title << d.color << d.valueMarks << d.gradient << d.x << d.y;
            }
        }
    }
    // QDataStream reports write failures only through its status, which is checked once at the
    // end. By then the device may already hold part of the report.
    if (s.status() != QDataStream::Ok) {
        ErrorDetails d;
        d.message = QStringLiteral("Подготовленный отчет не записан.");
        throw ReportError(d);
    }
}

PreparedReport loadPrepared(QIODevice &device, const QString &file) {
    QDataStream s(&device);
    s.setVersion(QDataStream::Qt_6_4);
    quint32 magic = 0, version = 0;
    s >> magic >> version;
    if (magic != kMagic) broken(file, QStringLiteral("это не файл подготовленного отчета"));
    // Version 1 files go through the same code below, without the repeated flag and the value.
    if (version != kVersion && version != kFirstVersion)
        broken(file, QStringLiteral("версия файла %1 не поддерживается").arg(version));
    PreparedReport r;
    qint32 pages = 0;
    s >> r.title >> pages;
    // A count outside these bounds means the bytes are not a prepared report. Refusing it here
    // avoids looping over, or allocating for, a count read from garbage.
    if (pages < 0 || pages > 1000000) broken(file, QStringLiteral("файл поврежден"));
    // The loop stops as soon as the stream fails. The check after the loops turns that into an
    // error, so a cut-off file never returns half its pages.
    for (qint32 i = 0; i < pages && s.status() == QDataStream::Ok; ++i) {
        PreparedPage p;
        qint32 n = 0;
        s >> p.width >> p.height >> p.landscape >> n;
        if (n < 0 || n > 10000000) broken(file, QStringLiteral("файл поврежден"));
        for (qint32 j = 0; j < n && s.status() == QDataStream::Ok; ++j) {
            Primitive q;
            qint32 kind = 0, align = 0;
            s >> kind >> q.rect >> q.object >> q.text >> q.font >> align >> q.wrap >> q.color >>
                q.fill >> q.penWidth >> q.tableRow >> q.tableColumn;
            // A version 1 primitive keeps repeated false and an invalid value.
            if (version >= 2) {
                s >> q.repeated;
                if (!readValue(s, &q.value)) broken(file, QStringLiteral("файл поврежден"));
            }
            // Kind and alignment are checked after all the fixed fields are read but before the
            // kind decides what extra data follows. For example, a kind of 5 or an alignment of 3
            // is reported as a damaged file.
            if (kind < 0 || kind > qint32(Primitive::Kind::Chart) || align < 0 || align > 2)
                broken(file, QStringLiteral("файл поврежден"));
            q.kind = Primitive::Kind(kind);
            q.align = HAlign(align);
            if (q.kind == Primitive::Kind::Picture) s >> q.image;
            if (q.kind == Primitive::Kind::Chart) {
                qint32 arrangement = 0, series = 0;
                s >> q.picture >> arrangement >> q.chart.background >> q.chart.frame >> series;
                // Only arrangements 0 and 1 are accepted, and at most 1000 series.
                if (arrangement < 0 || arrangement > 1 || series < 0 || series > 1000)
                    broken(file, QStringLiteral("файл поврежден"));
                q.chart.arrangement = ChartArrangement(arrangement);
                for (qint32 k = 0; k < series && s.status() == QDataStream::Ok; ++k) {
                    ChartSeriesData d;
                    s >> d.title >> d.color >> d.valueMarks >> d.gradient >> d.x >> d.y;
                    q.chart.series << d;
                }
            }
            p.primitives << q;
        }
        r.pages << p;
    }
    // Also catches a stream that ran out inside the last primitive, after every count looked
    // plausible.
    if (s.status() != QDataStream::Ok) broken(file, QStringLiteral("файл оборван или поврежден"));
    return r;
}

} // namespace kp::report
