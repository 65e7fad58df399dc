/*
 * Builds an in-memory, two-page landscape prepared report for export tests. Page one holds a
 * centred title, a period line, a chart with two series and a recorded picture, and a repeated
 * footer. Page two holds a heading and a 4 by 3 grid table whose cells keep a typed value beside
 * their display text. The `text` and `cell` helpers fill every Primitive field, so each element
 * differs only in position, text and style. `repeatedFixture` cycles those two pages to any
 * length.
 */
#include "ExportFixture.h"

#include <QDateTime>
#include <QPainter>

namespace kp::test {

using namespace kp::report;

namespace {

// By default the text is 10 point, not bold and left aligned, and it is tagged with the object
// name "Text".
Primitive text(double x, double y, double w, double h, const QString &t, double size = 10,
               bool bold = false, HAlign align = HAlign::Left) {
    Primitive p;
    p.kind = Primitive::Kind::Text;
    p.rect = QRectF(x, y, w, h);
    p.text = t;
    p.font.pointSize = size;
    p.font.bold = bold;
    p.align = align;
    p.object = QStringLiteral("Text");
    return p;
}

// Every cell is 5 high and 8 point. Row 0 is the header: bold, centred and grey-filled. Other rows
// have an invalid QColor fill, align left in column 0 and right elsewhere. Each cell keeps its
// typed value and its row and column.
Primitive cell(double x, double y, double w, const QString &t, const QVariant &value, int row,
               int column) {
    Primitive p = text(x, y, w, 5, t, 8, row == 0,
                       row == 0 ? HAlign::Center : (column == 0 ? HAlign::Left : HAlign::Right));
    p.wrap = false;
    p.penWidth = 0.1;
    p.fill = row == 0 ? QColor(230, 230, 230) : QColor();
    p.tableRow = row;
    p.tableColumn = column;
    p.value = value;
    p.object = QStringLiteral("GridTable");
    return p;
}

// Every page is 297 by 210 and marked landscape.
PreparedPage landscape() {
    PreparedPage p;
    p.width = 297;
    p.height = 210;
    p.landscape = true;
    return p;
}

} // namespace

PreparedReport exportFixture() {
    PreparedReport r;
    r.title = QStringLiteral("Отчет");
    PreparedPage one = landscape();
    one.primitives << text(10, 10, 277, 10, QStringLiteral("Перевозка пассажиров"), 16, true,
                           HAlign::Center);
    one.primitives << text(10, 25, 277, 6, QStringLiteral("Период: 19.05.2009 – 20.05.2009"));
    Primitive chart;
    chart.kind = Primitive::Kind::Chart;
    chart.object = QStringLiteral("Chart1");
    chart.rect = QRectF(28, 69, 245, 107);
    const double day = 39952; // 19.05.2009
    // The x values step by 1/24 of a day, giving three hourly points. Series "in" has y values 3,
    // 5, 0 and series "out" has 1, 2, 4.
    ChartSeriesData in{QStringLiteral("Входящие"),
                       Qt::red,
                       true,
                       true,
                       {day, day + 1 / 24.0, day + 2 / 24.0},
                       {3, 5, 0}};
    ChartSeriesData out{QStringLiteral("Выходящие"),           Qt::blue, true, true,
                        {day, day + 1 / 24.0, day + 2 / 24.0}, {1, 2, 4}};
    chart.chart.series << in << out;
    {
        // The painter lives in its own scope so that it is destroyed, ending the recording into
        // the picture, before the chart is appended to the page.
        QPainter painter(&chart.picture);
        painter.setPen(Qt::black);
        painter.setBrush(Qt::red);
        painter.drawRect(QRectF(40, 40, 100, 200));
        painter.setBrush(Qt::blue);
        painter.drawRect(QRectF(160, 120, 100, 120));
    }
    one.primitives << chart;
    one.primitives << text(10, 192, 277, 5, QStringLiteral("Страница 1 из 2"), 9, false,
                           HAlign::Right);
    // Footers are flagged as repeated on both pages.
    one.primitives.last().repeated = true;
    r.pages << one;

    PreparedPage two = landscape();
    two.primitives << text(10, 10, 277, 8, QStringLiteral("Пассажиры по интервалам"), 12, true);
    // The texts include a semicolon, double quotes, a comma decimal "1,5" and an empty string.
    const QList<QStringList> rows = {
        {QStringLiteral("Время"), QStringLiteral("Кол-во вход."), QStringLiteral("Примечание")},
        {QStringLiteral("19.05.2009 13:00:00"), QStringLiteral("12"), QStringLiteral("a;b \"c\"")},
        {QStringLiteral("19.05.2009 14:00:00"), QStringLiteral("1,5"), QString()},
        {QStringLiteral("20.05.2009"), QStringLiteral("0"), QStringLiteral("текст")},
    };
    // What the preparation keeps beside each text: moments, numbers, texts.
    const QList<QVariantList> values = {
        {rows[0][0], rows[0][1], rows[0][2]},
        {QDateTime(QDate(2009, 5, 19), QTime(13, 0)), qlonglong(12), rows[1][2]},
        {QDateTime(QDate(2009, 5, 19), QTime(14, 0)), 1.5, QVariant()},
        {QDateTime(QDate(2009, 5, 20), QTime(0, 0)), qlonglong(0), rows[3][2]},
    };
    // Each column starts where the previous one ends (10+35=45, 45+22=67). Rows sit at y = 20 +
    // 5*r2, that is 20, 25, 30 and 35, so each 5-high cell touches the next.
    const double xs[] = {10, 45, 67}, ws[] = {35, 22, 22};
    for (int r2 = 0; r2 < rows.size(); ++r2)
        for (int c = 0; c < 3; ++c)
            two.primitives << cell(xs[c], 20 + 5 * r2, ws[c], rows[r2][c], values[r2][c], r2, c);
    two.primitives << text(10, 192, 277, 5, QStringLiteral("Страница 2 из 2"), 9, false,
                           HAlign::Right);
    two.primitives.last().repeated = true;
    r.pages << two;
    return r;
}

// Page i copies fixture page i % 2, so pages alternate first, second, first, and so on. The
// footers keep their "из 2" texts. A count of 0 or less gives a report with the title and no
// pages.
PreparedReport repeatedFixture(int pages) {
    const PreparedReport f = exportFixture();
    PreparedReport r;
    r.title = f.title;
    for (int i = 0; i < pages; ++i)
        r.pages << f.pages[i % 2];
    return r;
}

} // namespace kp::test
