// Excel workbook through libxlsxwriter: one worksheet with the pages one under the other on the
// report's grid, a page break after each page, fonts, frames and fills, numbers stored as
// numbers and dates as dates, empty rows kept, page headers and footers kept as the rows they
// are. Each chart becomes a native Excel chart of its own kind (columns side by side or
// stacked) over a worksheet that holds its series, so the recipient can restyle it; its
// categories are the moments as texts, so that every bar keeps its own label (a date axis
// would merge the bars of one day). In the data mode each table of the report is a worksheet
// of its own, typed, with its header frozen and filtered, and the title and chart on the first.
#include "DataSheets.h"
#include "Export.h"
#include "Layout.h"
#include "Zip.h"

#include "platform/core/DateTime.h"

#include <QDateTime>

#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <algorithm>
#include <clocale>
#include <locale.h>
#include <xlsxwriter.h>

namespace kp::report {

namespace {

const QString kFormat = QStringLiteral("XLSX");

double px(double mm) { return mm * 96.0 / 25.4; }

lxw_color_t rgb(const QColor &c) { return lxw_color_t(c.rgb() & 0xFFFFFF); }

class Workbook {
public:
    explicit Workbook(const QString &path) {
        lxw_workbook_options o = {};
        tmp_ = QFile::encodeName(QFileInfo(path).absolutePath());
        o.tmpdir = tmp_.data();
        wb_ = workbook_new_opt(QFile::encodeName(path).constData(), &o);
        if (!wb_) exportFailed(kFormat, QStringLiteral("создать книгу"));
    }
    ~Workbook() {
        if (wb_) workbook_close(wb_); // a cancel: the file is written and thrown away
    }
    lxw_workbook *get() const { return wb_; }
    void close() {
        const lxw_error e = workbook_close(wb_);
        wb_ = nullptr;
        if (e != LXW_NO_ERROR)
            exportFailed(kFormat, QStringLiteral("записать книгу"),
                         QString::fromUtf8(lxw_strerror(e)));
    }
    // Strings that must live until the workbook is closed.
    const char *keep(const QString &s) {
        strings_ << s.toUtf8();
        return strings_.last().constData();
    }

private:
    lxw_workbook *wb_ = nullptr;
    QByteArray tmp_;
    QList<QByteArray> strings_;
};

class Formats {
public:
    explicit Formats(Workbook &wb) : wb_(wb) {}
    lxw_format *of(const Primitive &p, CellValue::Type type) {
        const QString key = QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9|%10")
                                .arg(p.font.family)
                                .arg(p.font.pointSize)
                                .arg(p.font.bold)
                                .arg(p.font.italic)
                                .arg(p.color.rgb())
                                .arg(int(p.align))
                                .arg(p.wrap)
                                .arg(p.penWidth > 0)
                                .arg(p.fill.isValid() ? p.fill.rgb() : 0u)
                                .arg(int(type));
        if (lxw_format *f = cache_.value(key)) return f;
        lxw_format *f = workbook_add_format(wb_.get());
        format_set_font_name(f, wb_.keep(p.font.family));
        format_set_font_size(f, p.font.pointSize);
        if (p.font.bold) format_set_bold(f);
        if (p.font.italic) format_set_italic(f);
        if (rgb(p.color) != 0) format_set_font_color(f, rgb(p.color));
        format_set_align(f, p.align == HAlign::Right    ? LXW_ALIGN_RIGHT
                            : p.align == HAlign::Center ? LXW_ALIGN_CENTER
                                                        : LXW_ALIGN_LEFT);
        format_set_align(f, p.wrap ? LXW_ALIGN_VERTICAL_TOP : LXW_ALIGN_VERTICAL_CENTER);
        if (p.wrap) format_set_text_wrap(f);
        if (p.penWidth > 0) format_set_border(f, LXW_BORDER_THIN);
        if (p.fill.isValid()) {
            format_set_pattern(f, LXW_PATTERN_SOLID);
            format_set_bg_color(f, rgb(p.fill));
        }
        if (type == CellValue::Type::Date) format_set_num_format(f, "dd.mm.yyyy");
        if (type == CellValue::Type::DateTime) format_set_num_format(f, "dd.mm.yyyy h:mm:ss");
        cache_.insert(key, f);
        return f;
    }

private:
    Workbook &wb_;
    QHash<QString, lxw_format *> cache_;
};

// libxlsxwriter writes its numbers with printf, which follows the process locale: under a
// Russian locale 1.5 would become "1,5" and the file would not open. The C numeric locale is
// set for this thread while the library works.
class CNumericLocale {
public:
    CNumericLocale() : c_(newlocale(LC_NUMERIC_MASK, "C", duplocale(LC_GLOBAL_LOCALE))) {
        if (c_) old_ = uselocale(c_);
    }
    ~CNumericLocale() {
        if (!c_) return;
        uselocale(old_);
        freelocale(c_);
    }
    CNumericLocale(const CNumericLocale &) = delete;
    CNumericLocale &operator=(const CNumericLocale &) = delete;

private:
    locale_t c_;
    locale_t old_ = nullptr;
};

void check(lxw_error e, const QString &step) {
    if (e != LXW_NO_ERROR) exportFailed(kFormat, step, QString::fromUtf8(lxw_strerror(e)));
}

// The column a picture starts in and its offset in it.
std::pair<int, double> columnAt(const Grid &g, double x) {
    const auto it = std::upper_bound(g.columnEdges.begin(), g.columnEdges.end(), x);
    const int c = std::clamp(int(it - g.columnEdges.begin()) - 1, 0, g.columnCount() - 1);
    return {c, std::max(0.0, x - g.columnEdges[c])};
}

// Where a chart stands: its top-left cell and the offset in it, in pixels.
struct ChartPlace {
    lxw_row_t row = 0;
    lxw_col_t column = 0;
    double dx = 0, dy = 0;
};

void addChart(Workbook &wb, lxw_worksheet *ws, const Primitive &p, const ChartPlace &at,
              int number) {
    const ChartData &data = p.chart;
    const QString sheetName = QStringLiteral("Диаграмма %1").arg(number);
    const char *name = wb.keep(sheetName);
    lxw_worksheet *ds = workbook_add_worksheet(wb.get(), name);
    if (!ds) exportFailed(kFormat, QStringLiteral("добавить лист %1").arg(sheetName));
    lxw_format *head = workbook_add_format(wb.get());
    format_set_bold(head);
    worksheet_set_column(ds, 0, 0, 20, nullptr);
    worksheet_write_string(ds, 0, 0, "Время", head);
    const QList<double> &x = data.series.value(0).x;
    for (int i = 0; i < x.size(); ++i) {
        // To the minute: a stored moment a hair below the hour reads as that hour.
        const QDateTime t = kp::serialToDateTime(std::round(x[i] * 1440.0) / 1440.0);
        worksheet_write_string(ds, lxw_row_t(i + 1), 0,
                               wb.keep(t.toString(QStringLiteral("dd.MM.yyyy HH:mm"))), nullptr);
    }
    const bool stacked = data.arrangement == ChartArrangement::Stacked;
    lxw_chart *chart =
        workbook_add_chart(wb.get(), stacked ? LXW_CHART_COLUMN_STACKED : LXW_CHART_COLUMN);
    if (!chart) exportFailed(kFormat, QStringLiteral("создать диаграмму"));
    const lxw_row_t last = lxw_row_t(std::max<qsizetype>(1, x.size()));
    for (int k = 0; k < data.series.size(); ++k) {
        const ChartSeriesData &s = data.series[k];
        const lxw_col_t col = lxw_col_t(k + 1);
        worksheet_set_column(ds, col, col, 14, nullptr);
        worksheet_write_string(ds, 0, col, wb.keep(s.title), head);
        for (int i = 0; i < x.size(); ++i)
            worksheet_write_number(ds, lxw_row_t(i + 1), col, s.y.value(i), nullptr);
        lxw_chart_series *series = chart_add_series(chart, nullptr, nullptr);
        chart_series_set_categories(series, name, 1, 0, last, 0);
        chart_series_set_values(series, name, 1, col, last, col);
        chart_series_set_name_range(series, name, 0, col);
        if (s.color.isValid()) {
            lxw_chart_fill fill = {};
            fill.color = rgb(s.color);
            chart_series_set_fill(series, &fill);
        }
        if (s.valueMarks) chart_series_set_labels(series);
    }
    if (stacked) chart_set_series_overlap(chart, 100);
    chart_axis_set_name(chart->x_axis, "Дата");
    chart_axis_set_name(chart->y_axis, "Кол-во");
    chart_title_off(chart);
    // Beside the plot, where it hides no bar.
    chart_legend_set_position(chart, LXW_CHART_LEGEND_RIGHT);
    lxw_chart_options o = {};
    o.x_offset = int32_t(std::lround(at.dx));
    o.y_offset = int32_t(std::lround(at.dy));
    o.x_scale = px(p.rect.width()) / 480.0;
    o.y_scale = px(p.rect.height()) / 288.0;
    o.description = const_cast<char *>(wb.keep(p.object));
    check(worksheet_insert_chart_opt(ws, at.row, at.column, chart, &o),
          QStringLiteral("вставить диаграмму"));
}

void addChart(Workbook &wb, lxw_worksheet *ws, const Grid &g, const GridCell &cell, int number) {
    const Primitive &p = *cell.primitive;
    const auto [column, dx] = columnAt(g, p.rect.left());
    addChart(wb, ws, p,
             {lxw_row_t(cell.row), lxw_col_t(column), px(dx),
              px(std::max(0.0, p.rect.top() - g.rowTops[cell.row]))},
             number);
}

// The data mode: the sheets of the report's tables.
void writeData(Workbook &wb, const PreparedReport &report, const ExportSettings &settings) {
    const QList<Sheet> sheets = dataSheets(report, 16384);
    lxw_format *head = workbook_add_format(wb.get());
    format_set_bold(head);
    format_set_text_wrap(head);
    format_set_align(head, LXW_ALIGN_VERTICAL_TOP);
    format_set_pattern(head, LXW_PATTERN_SOLID);
    format_set_bg_color(head, 0xE6E6E6);
    lxw_format *date = workbook_add_format(wb.get());
    format_set_num_format(date, "dd.mm.yyyy hh:mm");
    lxw_format *title = workbook_add_format(wb.get());
    format_set_bold(title);
    format_set_font_size(title, 12);
    int charts = 0;
    std::pair<lxw_worksheet *, const Sheet *> titleSheet{nullptr, nullptr};
    for (int si = 0; si < sheets.size(); ++si) {
        const Sheet &sh = sheets[si];
        lxw_worksheet *ws = workbook_add_worksheet(wb.get(), wb.keep(sh.name));
        if (!ws) exportFailed(kFormat, QStringLiteral("добавить лист %1").arg(sh.name));
        for (int c = 0; c < sh.widths.size(); ++c)
            worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), sh.widths[c], nullptr);
        int columns = 1;
        for (int r = 0; r < sh.rows.size(); ++r) {
            columns = std::max(columns, int(sh.rows[r].size()));
            for (int c = 0; c < sh.rows[r].size(); ++c) {
                const CellValue &v = sh.rows[r][c];
                lxw_format *f = sh.table && r == 0 ? head : !sh.table && r == 0 ? title : nullptr;
                lxw_error e = LXW_NO_ERROR;
                switch (v.type) {
                case CellValue::Type::Number:
                    e = worksheet_write_number(ws, lxw_row_t(r), lxw_col_t(c), v.number, f);
                    break;
                case CellValue::Type::Date:
                case CellValue::Type::DateTime:
                    e = worksheet_write_number(ws, lxw_row_t(r), lxw_col_t(c), v.number, date);
                    break;
                case CellValue::Type::Text:
                    e = worksheet_write_string(ws, lxw_row_t(r), lxw_col_t(c),
                                               v.text.toUtf8().constData(), f);
                    break;
                case CellValue::Type::Empty:
                    break;
                }
                check(e, QStringLiteral("записать ячейку"));
            }
        }
        if (sh.table && !sh.rows.isEmpty()) {
            worksheet_freeze_panes(ws, 1, 0);
            check(worksheet_autofilter(ws, 0, 0, lxw_row_t(sh.rows.size() - 1),
                                       lxw_col_t(columns - 1)),
                  QStringLiteral("включить фильтр"));
        }
        if (!sh.charts.isEmpty()) titleSheet = {ws, &sh};
        pageDone(settings, si + 1, int(sheets.size()));
    }
    // The charts under the title's lines, one under the other; their series' sheets come
    // after the tables.
    if (titleSheet.first) {
        double top = 0;
        for (const Primitive *p : titleSheet.second->charts) {
            if (p->chart.series.isEmpty()) continue;
            addChart(wb, titleSheet.first, *p,
                     {lxw_row_t(titleSheet.second->rows.size() + 1), 0, 0, top}, ++charts);
            top += px(p->rect.height()) + 20;
        }
    }
    if (sheets.isEmpty() && !workbook_add_worksheet(wb.get(), "Отчет"))
        exportFailed(kFormat, QStringLiteral("добавить лист"));
}

// The page-layout mode: the pages one under the other on the report's grid.
void writePages(Workbook &wb, const Grid &g, const PreparedReport &report,
                const ExportSettings &settings) {
    lxw_worksheet *ws = workbook_add_worksheet(wb.get(), "Отчет");
    Formats formats(wb);
    if (!report.pages.isEmpty() && report.pages[0].width > report.pages[0].height)
        worksheet_set_landscape(ws);
    worksheet_set_paper(ws, 9); // A4
    // Margins of 5 mm: a page of the report fits a printed page whole.
    worksheet_set_margins(ws, 0.2, 0.2, 0.2, 0.2);
    for (int c = 0; c < g.columnCount(); ++c)
        worksheet_set_column_pixels(ws, lxw_col_t(c), lxw_col_t(c),
                                    uint32_t(std::lround(px(g.columnWidth(c)))), nullptr);
    for (int r = 0; r < g.rowCount(); ++r)
        worksheet_set_row_pixels(ws, lxw_row_t(r),
                                 uint32_t(std::max(1L, std::lround(px(g.rowHeights[r])))), nullptr);
    const int pages = int(g.pageFirstRow.size()) - 1;
    int ti = 0;
    for (int page = 0; page < pages; ++page) {
        const int end = g.pageFirstRow[page + 1];
        for (; ti < g.texts.size() && g.texts[ti].row < end; ++ti) {
            const GridCell &c = g.texts[ti];
            const CellValue v = cellValue(c);
            lxw_format *f = formats.of(*c.primitive, v.type);
            const lxw_row_t r = lxw_row_t(c.row);
            const lxw_col_t col = lxw_col_t(c.column);
            if (c.rowSpan > 1 || c.columnSpan > 1)
                check(worksheet_merge_range(ws, r, col, lxw_row_t(c.row + c.rowSpan - 1),
                                            lxw_col_t(c.column + c.columnSpan - 1), "", f),
                      QStringLiteral("объединить ячейки"));
            lxw_error e = LXW_NO_ERROR;
            switch (v.type) {
            case CellValue::Type::Number:
            case CellValue::Type::Date:
            case CellValue::Type::DateTime:
                e = worksheet_write_number(ws, r, col, v.number, f);
                break;
            case CellValue::Type::Text:
                e = worksheet_write_string(ws, r, col, v.text.toUtf8().constData(), f);
                break;
            case CellValue::Type::Empty:
                if (c.rowSpan == 1 && c.columnSpan == 1) e = worksheet_write_blank(ws, r, col, f);
                break;
            }
            check(e, QStringLiteral("записать ячейку"));
        }
        pageDone(settings, page + 1, pages);
    }
    // The first row of each later page starts a new printed page, as far as the format allows.
    QList<lxw_row_t> breaks;
    for (int page = 1; page < pages && breaks.size() < LXW_BREAKS_MAX; ++page)
        breaks << lxw_row_t(g.pageFirstRow[page]);
    if (pages - 1 > LXW_BREAKS_MAX && settings.notice)
        settings.notice(
            QStringLiteral("Книга Excel допускает не больше %1 разрывов страниц: страницы после "
                           "%2-й при печати книги делятся по размеру листа, а не как в отчете. "
                           "Чтобы напечатать отчет как есть, выгрузите его в PDF.")
                .arg(LXW_BREAKS_MAX)
                .arg(LXW_BREAKS_MAX + 1));
    breaks << 0;
    if (breaks.size() > 1)
        check(worksheet_set_h_pagebreaks(ws, breaks.data()), QStringLiteral("разбить на страницы"));
    int charts = 0;
    QList<QByteArray> images;
    for (const GridCell &c : g.pictures) {
        const Primitive &p = *c.primitive;
        if (p.kind == Primitive::Kind::Chart && !p.chart.series.isEmpty()) {
            addChart(wb, ws, g, c, ++charts);
            continue;
        }
        // A picture, or a chart without series: a PNG at 300 dpi.
        images << picturePng(p, 300);
        const auto [column, dx] = columnAt(g, p.rect.left());
        lxw_image_options o = {};
        o.x_offset = int32_t(std::lround(px(dx)));
        o.y_offset = int32_t(std::lround(px(std::max(0.0, p.rect.top() - g.rowTops[c.row]))));
        o.x_scale = o.y_scale = 96.0 / 300.0;
        o.description = const_cast<char *>(wb.keep(p.object));
        check(worksheet_insert_image_buffer_opt(
                  ws, lxw_row_t(c.row), lxw_col_t(column),
                  reinterpret_cast<const unsigned char *>(images.last().constData()),
                  size_t(images.last().size()), &o),
              QStringLiteral("вставить рисунок"));
    }
}

// The workbook written to its temporary file, with our program named as its application,
// copied to the device.
void finishFile(const QString &path, QIODevice &device) {
    // The library names itself as the application; the file names our program.
    QByteArray app = zipEntry(path, QStringLiteral("docProps/app.xml"), kFormat);
    app.replace("<Application>Microsoft Excel</Application>",
                "<Application>" + programName().toUtf8() + "</Application>");
    zipReplace(path, QStringLiteral("docProps/app.xml"), app, kFormat);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        exportFailed(kFormat, QStringLiteral("прочитать книгу"), f.errorString());
    writeAll(device, f.readAll(), kFormat);
}

} // namespace

void exportXlsx(const PreparedReport &report, QIODevice &device, const ExportSettings &settings) {
    QTemporaryDir dir;
    if (!dir.isValid())
        exportFailed(kFormat, QStringLiteral("создать временную папку"), dir.errorString());
    const QString path = dir.filePath(QStringLiteral("report.xlsx"));
    {
        const CNumericLocale numbers;
        Workbook wb(path);
        const QString title = settings.title.isEmpty() ? report.title : settings.title;
        lxw_doc_properties props = {};
        props.title = const_cast<char *>(wb.keep(title));
        props.author = const_cast<char *>(
            wb.keep(settings.author.isEmpty() ? programName() : settings.author));
        props.subject = const_cast<char *>(
            wb.keep(settings.subject.isEmpty() ? QStringLiteral("Отчет о перевозке пассажиров")
                                               : settings.subject));
        props.comments = const_cast<char *>(wb.keep(programName()));
        check(workbook_set_properties(wb.get(), &props), QStringLiteral("записать свойства"));
        if (settings.sheetMode == SheetMode::Data)
            writeData(wb, report, settings);
        else
            writePages(wb, layoutGrid(report), report, settings);
        wb.close();
    }
    finishFile(path, device);
}

} // namespace kp::report
