/*
 * Rebuilds the report's tables from the prepared pages. collect walks every page once and groups
 * each table cell by its object name into rows and columns, so a table spread over many pages
 * becomes one list; it takes as the title the nearest free text above the table's first cell
 * found. It also gathers the texts and charts of the pages before the first table. dataSheets
 * turns these into a title sheet and one or more sheets per table, while mainTable returns only
 * the first table, unsplit. widthsOf derives each sheet's column widths from its values.
 */
#include "DataSheets.h"

#include <QSet>
#include <algorithm>

namespace kp::report {

namespace {

// One data table of the prepared pages, gathered over every page it reached.
struct Gathered {
    QString object;
    QString title;
    // Indexed by tableRow and then tableColumn; a place no cell reached holds nullptr, and a row
    // may be shorter than columns.
    QList<QList<const Primitive *>> rows; // by table row; row 0 holds the captions
    int columns = 0;
};

// A negative tableRow marks free text, so only texts placed in a table row count as cells.
bool isCell(const Primitive &p) { return p.kind == Primitive::Kind::Text && p.tableRow >= 0; }

// The value of a cell as data: a text whole, as it was before a column too narrow cut it.
CellValue dataValue(const Primitive *p) {
    if (!p) return CellValue();
    CellValue v = valueOf(*p);
    // Numbers and dates keep what valueOf gives. Only a string value replaces the text, and a
    // string of nothing but spaces becomes Empty so it exports as a blank cell.
    if (p->value.typeId() == QMetaType::QString) {
        v.text = p->value.toString();
        v.type = v.text.trimmed().isEmpty() ? CellValue::Type::Empty : CellValue::Type::Text;
    }
    return v;
}

// Removes the forbidden characters and control characters, trims, and cuts the name to 31
// characters, falling back to the default name when nothing is left. It then appends " (2)", "
// (3)" and so on until the lowercased name is not in taken. The suffix is made room for: a
// 31-character name that is taken becomes its first 27 characters plus " (2)".
QString sheetName(QString name, QSet<QString> &taken) {
    static const QString forbidden = QStringLiteral("[]:*?/\\");
    name.removeIf([](QChar c) { return forbidden.contains(c) || c.unicode() < 0x20; });
    name = name.trimmed().left(31);
    if (name.isEmpty()) name = QStringLiteral("Таблица");
    QString unique = name;
    for (int i = 2; taken.contains(unique.toLower()); ++i) {
        const QString suffix = QStringLiteral(" (%1)").arg(i);
        unique = name.left(31 - suffix.size()) + suffix;
    }
    taken.insert(unique.toLower());
    return unique;
}

// Each column is two characters wider than its longest line and is clamped to 8..60; a date-time
// counts as 17. Example: "Итого" gives 5+2=7, raised to 8; a 70-character line gives 60.
QList<double> widthsOf(const QList<QList<CellValue>> &rows) {
    QList<double> widths;
    for (const auto &row : rows)
        for (int c = 0; c < row.size(); ++c) {
            // A column first seen in a later row starts at the minimum of 8.
            if (widths.size() <= c) widths.resize(c + 1, 8);
            double w = 0;
            if (row[c].type == CellValue::Type::DateTime)
                w = 17;
            else
                for (const QString &line : row[c].text.split(u'\n'))
                    w = std::max(w, double(line.size()));
            widths[c] = std::clamp(std::max(widths[c], w + 2), 8.0, 60.0);
        }
    return widths;
}

struct Collected {
    QList<Gathered> tables;
    QList<const Primitive *> titleTexts;
    QList<const Primitive *> charts;
};

// byName maps an object name to its index in tables, so cells of one table on different pages join
// it. firstTablePage stays at the page count when no page has a cell.
Collected collect(const PreparedReport &report) {
    Collected out;
    QHash<QString, int> byName;
    QSet<const Primitive *> tableTitles;
    int firstTablePage = int(report.pages.size());
    for (int pi = 0; pi < report.pages.size(); ++pi) {
        const PreparedPage &page = report.pages[pi];
        for (const Primitive &p : page.primitives) {
            if (!isCell(p)) continue;
            firstTablePage = std::min(firstTablePage, pi);
            auto at = byName.constFind(p.object);
            int t = at == byName.constEnd() ? -1 : *at;
            if (t < 0) {
                t = int(out.tables.size());
                byName.insert(p.object, t);
                Gathered g;
                g.object = p.object;
                // The table's title: the nearest free text above its first caption.
                const Primitive *title = nullptr;
                // The search covers only the page of the table's first cell seen. It takes
                // non-cell, non-repeated texts whose bottom is no more than 0.5 below the cell's
                // top, and picks the one whose bottom is lowest.
                for (const Primitive &q : page.primitives)
                    if (q.kind == Primitive::Kind::Text && !isCell(q) && !q.repeated &&
                        q.rect.bottom() <= p.rect.top() + 0.5 &&
                        (!title || q.rect.bottom() > title->rect.bottom()))
                        title = &q;
                if (title) {
                    g.title = title->text;
                    tableTitles.insert(title);
                }
                out.tables << g;
            }
            Gathered &g = out.tables[t];
            if (g.rows.size() <= p.tableRow) g.rows.resize(p.tableRow + 1);
            auto &row = g.rows[p.tableRow];
            if (row.size() <= p.tableColumn) row.resize(p.tableColumn + 1, nullptr);
            // The first primitive seen at a row and column is kept; a later one at the same place
            // is ignored.
            if (!row[p.tableColumn]) row[p.tableColumn] = &p;
            g.columns = std::max(g.columns, p.tableColumn + 1);
        }
    }
    // The texts of the pages before the first table: title, period, totals.
    for (int pi = 0; pi < std::min(firstTablePage, int(report.pages.size())); ++pi)
        for (const Primitive &p : report.pages[pi].primitives) {
            // With no table at all, firstTablePage equals the page count, so every page's charts
            // and texts go to the title sheet.
            if (p.kind == Primitive::Kind::Chart) out.charts << &p;
            if (p.kind != Primitive::Kind::Text || p.repeated || tableTitles.contains(&p)) continue;
            if (!p.text.trimmed().isEmpty()) out.titleTexts << &p;
        }
    return out;
}

// The table's rows as values: the captions, then every row in order; a row the pages never
// reached (none should be missing) stays empty.
QList<QList<CellValue>> valuesOf(const Gathered &g) {
    QList<QList<CellValue>> rows;
    rows.reserve(g.rows.size());
    for (const auto &row : g.rows) {
        QList<CellValue> values(g.columns);
        for (int c = 0; c < row.size(); ++c)
            values[c] = dataValue(row[c]);
        rows << values;
    }
    return rows;
}

} // namespace

QList<Sheet> dataSheets(const PreparedReport &report, int maxColumns) {
    const Collected found = collect(report);
    QList<Sheet> sheets;
    QSet<QString> taken;
    if (!found.titleTexts.isEmpty() || !found.charts.isEmpty()) {
        Sheet title;
        // The title sheet has one text per row in a single column 100 characters wide.
        title.name = sheetName(QStringLiteral("Отчет"), taken);
        for (const Primitive *p : found.titleTexts)
            title.rows << QList<CellValue>{dataValue(p)};
        title.charts = found.charts;
        title.widths = {100};
        sheets << title;
    }
    for (const Gathered &g : found.tables) {
        const QList<QList<CellValue>> rows = valuesOf(g);
        // The first column (the moment of each row) stands on every part of a wide table.
        const int per = maxColumns > 1 ? maxColumns - 1 : std::max(1, g.columns - 1);
        const QString name = g.title.isEmpty() ? g.object : g.title;
        // Column 0 is repeated, so each part holds per further columns. Example: 600 columns with
        // maxColumns 256 gives per 255, and parts start at 1, 256 and 511: three sheets. A
        // one-column table still yields one sheet through the max with 2.
        for (int from = 1; from < std::max(2, g.columns); from += per) {
            Sheet s;
            s.table = true;
            // Every part asks sheetName, so later parts are named "Name (2)", "Name (3)" and so
            // on.
            s.name = sheetName(name, taken);
            s.rows.reserve(rows.size());
            for (const auto &row : rows) {
                QList<CellValue> part{row.value(0)};
                for (int c = from; c < std::min<int>(g.columns, from + per); ++c)
                    part << row.value(c);
                s.rows << part;
            }
            s.widths = widthsOf(s.rows);
            sheets << s;
        }
    }
    return sheets;
}

// The first table is the one whose cell was met first, in page order; it is never split into
// parts.
Sheet mainTable(const PreparedReport &report) {
    const Collected found = collect(report);
    Sheet s;
    if (found.tables.isEmpty()) return s;
    const Gathered &g = found.tables.first();
    s.table = true;
    s.name = g.title.isEmpty() ? g.object : g.title;
    s.rows = valuesOf(g);
    s.widths = widthsOf(s.rows);
    return s;
}

} // namespace kp::report
