// Plain text and CSV: the texts of the pages, row by row of the layout grid, in Windows-1251
// with Windows line ends. Frames, fills and pictures have no place in them. CSV in its data
// mode (its default) holds the report's main table alone: one header row, then every row.
#include "DataSheets.h"
#include "Export.h"
#include "Layout.h"

#include <QHash>

namespace kp::report {

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// Cells by the row they start in.
QList<QList<const GridCell *>> cellsByRow(const Grid &g) {
    QList<QList<const GridCell *>> rows(g.rowCount());
    for (const GridCell &c : g.texts)
        rows[c.row] << &c;
    return rows;
}

void reportRows(const ExportSettings &settings, const Grid &g, int row) {
    const int page = g.pageOfRow(row);
    if (g.pageFirstRow[page + 1] == row + 1)
        pageDone(settings, page + 1, int(g.pageFirstRow.size()) - 1);
}

} // namespace

void exportText(const PreparedReport &report, QIODevice &device, const ExportSettings &settings) {
    const Grid g = layoutGrid(report);
    // Each column as wide as the longest line of the texts that fill it alone, plus one blank.
    QList<int> width(g.columnCount(), 1);
    for (const GridCell &c : g.texts) {
        if (c.columnSpan != 1) continue;
        for (const QString &line : c.text.split(u'\n'))
            width[c.column] = std::max<int>(width[c.column], int(line.trimmed().size()) + 1);
    }
    // A text over several columns beside other texts widens its last column to fit; a text alone
    // on its row (a title) may run on past the columns instead.
    QHash<int, int> perRow;
    for (const GridCell &c : g.texts)
        ++perRow[c.row];
    for (const GridCell &c : g.texts) {
        if (c.columnSpan == 1 || perRow.value(c.row) == 1) continue;
        int have = 0;
        for (int k = 0; k < c.columnSpan; ++k)
            have += width[c.column + k];
        int need = 0;
        for (const QString &line : c.text.split(u'\n'))
            need = std::max<int>(need, int(line.trimmed().size()) + 1);
        if (need > have) width[c.column + c.columnSpan - 1] += need - have;
    }
    QList<int> offset(g.columnCount() + 1, 0);
    for (int c = 0; c < g.columnCount(); ++c)
        offset[c + 1] = offset[c] + width[c];

    const auto rows = cellsByRow(g);
    QString out;
    for (int r = 0; r < g.rowCount(); ++r) {
        QStringList lines;
        for (const GridCell *c : rows[r]) {
            const QStringList parts = c->text.split(u'\n');
            const int span = offset[c->column + c->columnSpan] - offset[c->column] - 1;
            for (int k = 0; k < parts.size(); ++k) {
                const QString t = parts[k].trimmed();
                if (t.isEmpty()) continue;
                while (lines.size() <= k)
                    lines << QString();
                QString &line = lines[k];
                int at = offset[c->column];
                // A text alone on its row (a title, a page number) starts at its column: its
                // alignment over the page's width would only indent it by dozens of blanks.
                const HAlign a = perRow.value(r) == 1 ? HAlign::Left : c->primitive->align;
                if (a == HAlign::Right && t.size() < span) at += span - int(t.size());
                if (a == HAlign::Center && t.size() < span) at += (span - int(t.size())) / 2;
                if (line.size() < at) line += QString(at - line.size(), u' ');
                line.replace(at, t.size(), t);
            }
        }
        for (const QString &line : lines) {
            const QString l = line.trimmed().isEmpty() ? QString() : line;
            if (l.isEmpty()) continue; // the text keeps no empty lines
            QString trimmed = l;
            while (trimmed.endsWith(u' '))
                trimmed.chop(1);
            out += trimmed + kCrLf;
        }
        reportRows(settings, g, r);
    }
    writeAll(device, toCp1251(out), QStringLiteral("Текст"));
}

static QString csvField(const QString &text) {
    const bool quote = text.contains(u';') || text.contains(u'"') || text.contains(u'\n') ||
                       text.contains(u'\r') || text.startsWith(u' ') || text.endsWith(u' ');
    if (!quote) return text;
    QString t = text;
    t.replace(u'"', QStringLiteral("\"\""));
    return u'"' + t + u'"';
}

static QString csvText(QString t) {
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(u'\n', kCrLf);
    return csvField(t);
}

void exportCsv(const PreparedReport &report, QIODevice &device, const ExportSettings &settings) {
    if (settings.sheetMode != SheetMode::PageLayout) {
        const Sheet table = mainTable(report);
        const int pages = int(report.pages.size());
        if (!table.rows.isEmpty()) {
            QString out;
            for (int r = 0; r < table.rows.size(); ++r) {
                QStringList fields;
                for (const CellValue &v : table.rows[r])
                    fields << csvText(v.text);
                out += fields.join(u';') + kCrLf;
                // Progress in pages, the rows being what takes the time.
                if ((r + 1) % 1000 == 0)
                    pageDone(settings, int(qint64(r + 1) * pages / table.rows.size()), pages);
            }
            writeAll(device, toCp1251(out), QStringLiteral("CSV"));
            pageDone(settings, pages, pages);
            return;
        }
    }
    const Grid g = layoutGrid(report);
    const auto rows = cellsByRow(g);
    QString out;
    for (int r = 0; r < g.rowCount(); ++r) {
        bool any = false;
        for (const GridCell *c : rows[r])
            any = any || !c->text.isEmpty();
        if (any) {
            QStringList fields(g.columnCount());
            for (const GridCell *c : rows[r]) {
                fields[c->column] = csvText(c->text);
            }
            while (!fields.isEmpty() && fields.last().isEmpty())
                fields.removeLast();
            out += fields.join(u';') + kCrLf;
        }
        reportRows(settings, g, r);
    }
    writeAll(device, toCp1251(out), QStringLiteral("CSV"));
}

} // namespace kp::report
