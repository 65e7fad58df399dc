// The `dbf` virtual-table module: every attached dBASE file is one of its tables. Reads scan the
// file's records or, for a range on a numeric column, a sorted index built on first use;
// INSERT encodes records and writes them through DbfAppender when the statement commits.
//
// One struct per table (DbfVtab) and per cursor (DbfCursor), each with SQLite's base first.
// Every callback catches what it calls, so no C++ exception crosses SQLite's frames.
#include "SqlEngine_p.h"

#include "platform/core/Exceptions.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kp::localsql {

namespace {

bool isNumeric(DbfColumnKind k) { return k == DbfColumnKind::Integer || k == DbfColumnKind::Real; }

struct DbfVtab {
    sqlite3_vtab base;
    Engine::Impl *engine;
    std::shared_ptr<TableState> state;
};

struct DbfCursor {
    sqlite3_vtab_cursor base;
    DbfVtab *vtab;
    DbfTable table;       // the snapshot this scan reads
    bool useList = false; // records from the index, else every record
    std::vector<qint32> list;
    size_t pos = 0;
    qint64 record = 0;
    qint64 count = 0;
    std::string text; // UTF-8 of the last non-ASCII text cell
};

void setError(sqlite3_vtab *vt, const QString &msg) {
    sqlite3_free(vt->zErrMsg);
    vt->zErrMsg = sqlite3_mprintf("%s", msg.toUtf8().constData());
}

// Plan bits in idxNum: the column + 1 in the low 16 bits, then which bounds are passed.
constexpr int kPlanEq = 1 << 16;
constexpr int kPlanLower = 1 << 17;
constexpr int kPlanUpper = 1 << 18;

// ---- the module ---------------------------------------------------------------------------

// xCreate and xConnect: takes the table the engine is attaching and declares its columns.
int dbfConnect(sqlite3 *db, void *aux, int argc, const char *const *argv, sqlite3_vtab **out,
               char **err) {
    auto *engine = static_cast<Engine::Impl *>(aux);
    try {
        if (!engine->attaching || argc < 3 ||
            engine->attaching->name != QString::fromUtf8(argv[2])) {
            *err = sqlite3_mprintf("dbf tables are attached by naming their path");
            return SQLITE_ERROR;
        }
        const auto &state = engine->attaching;
        std::string decl = "CREATE TABLE x(";
        const QList<DbfField> &fields = state->table.fields();
        for (int i = 0; i < fields.size(); ++i) {
            if (i) decl += ", ";
            decl += quoteIdentifier(fields[i].name) + " " + sqlTypeName(state->kinds[size_t(i)]);
        }
        decl += ")";
        int rc = sqlite3_declare_vtab(db, decl.c_str());
        if (rc != SQLITE_OK) {
            *err = sqlite3_mprintf("%s", sqlite3_errmsg(db));
            return rc;
        }
        sqlite3_vtab_config(db, SQLITE_VTAB_DIRECTONLY);
        auto *vt = new DbfVtab{};
        vt->engine = engine;
        vt->state = state;
        *out = &vt->base;
        return SQLITE_OK;
    } catch (const std::exception &e) {
        *err = sqlite3_mprintf("%s", e.what());
        return SQLITE_ERROR;
    }
}

// xDisconnect and xDestroy: dropping the virtual table never touches the file.
int dbfDisconnect(sqlite3_vtab *vt) {
    delete reinterpret_cast<DbfVtab *>(vt);
    return SQLITE_OK;
}

// xBestIndex: a usable =, >, >=, <, <= on a numeric column is served from the sorted index.
// The bounds are passed inclusive and SQLite checks every returned row again (omit stays 0), so
// the index only has to return a superset. A scan of every record is priced at its full size.
int dbfBestIndex(sqlite3_vtab *vtab, sqlite3_index_info *info) {
    auto *vt = reinterpret_cast<DbfVtab *>(vtab);
    const double rows = double(std::max<qint64>(vt->state->table.recordCount(), 1));
    struct Use {
        int eq = -1, lower = -1, upper = -1;
    };
    std::vector<Use> uses(vt->state->kinds.size());
    if (vt->engine->indexEnabled) {
        for (int i = 0; i < info->nConstraint; ++i) {
            const auto &c = info->aConstraint[i];
            if (!c.usable || c.iColumn < 0 || size_t(c.iColumn) >= uses.size()) continue;
            if (!isNumeric(vt->state->kinds[size_t(c.iColumn)])) continue;
            Use &u = uses[size_t(c.iColumn)];
            switch (c.op) {
            case SQLITE_INDEX_CONSTRAINT_EQ:
                if (u.eq < 0) u.eq = i;
                break;
            case SQLITE_INDEX_CONSTRAINT_GT:
            case SQLITE_INDEX_CONSTRAINT_GE:
                if (u.lower < 0) u.lower = i;
                break;
            case SQLITE_INDEX_CONSTRAINT_LT:
            case SQLITE_INDEX_CONSTRAINT_LE:
                if (u.upper < 0) u.upper = i;
                break;
            default:
                break;
            }
        }
    }
    int best = -1, bestScore = 0;
    for (size_t col = 0; col < uses.size(); ++col) {
        const Use &u = uses[col];
        const int score = u.eq >= 0                        ? 3
                          : (u.lower >= 0 && u.upper >= 0) ? 2
                          : (u.lower >= 0 || u.upper >= 0) ? 1
                                                           : 0;
        if (score > bestScore) best = int(col), bestScore = score;
    }
    if (best < 0) {
        info->idxNum = 0;
        info->estimatedCost = rows * 4.0;
        info->estimatedRows = sqlite3_int64(rows);
        return SQLITE_OK;
    }
    const Use &u = uses[size_t(best)];
    int plan = best + 1;
    int arg = 0;
    auto take = [&](int constraint, int bit) {
        info->aConstraintUsage[constraint].argvIndex = ++arg;
        info->aConstraintUsage[constraint].omit = 0;
        plan |= bit;
    };
    double found;
    if (u.eq >= 0) {
        take(u.eq, kPlanEq);
        found = 1;
    } else {
        if (u.lower >= 0) take(u.lower, kPlanLower);
        if (u.upper >= 0) take(u.upper, kPlanUpper);
        found = bestScore == 2 ? rows / 64 + 1 : rows / 4 + 1;
    }
    info->idxNum = plan;
    info->estimatedCost = std::log2(rows + 1) + found;
    info->estimatedRows = sqlite3_int64(found);
    return SQLITE_OK;
}

int dbfOpen(sqlite3_vtab *vtab, sqlite3_vtab_cursor **out) {
    auto *c = new (std::nothrow) DbfCursor{};
    if (!c) return SQLITE_NOMEM;
    c->vtab = reinterpret_cast<DbfVtab *>(vtab);
    *out = &c->base;
    return SQLITE_OK;
}

int dbfClose(sqlite3_vtab_cursor *cur) {
    delete reinterpret_cast<DbfCursor *>(cur);
    return SQLITE_OK;
}

void skipDeleted(DbfCursor *c) {
    while (c->record < c->count && c->table.isDeleted(c->record))
        ++c->record;
}

std::shared_ptr<const RangeIndex> indexOf(TableState &s, int col) {
    if (s.indexes[size_t(col)]) return s.indexes[size_t(col)];
    const DbfTable &t = s.table;
    std::vector<std::pair<double, qint32>> entries;
    entries.reserve(size_t(t.recordCount()));
    for (qint64 r = 0; r < t.recordCount(); ++r) {
        if (t.isDeleted(r)) continue;
        const DbfTable::Cell cell = t.cell(r, col);
        switch (cell.kind) {
        case DbfTable::Cell::Integer:
            entries.emplace_back(double(cell.integer), qint32(r));
            break;
        case DbfTable::Cell::Real:
            entries.emplace_back(cell.real, qint32(r));
            break;
        case DbfTable::Cell::Bad:
            throw kp::EDatabaseError(t.badCellMessage(r, col));
        default:
            break;
        }
    }
    std::sort(entries.begin(), entries.end());
    auto index = std::make_shared<RangeIndex>();
    index->keys.reserve(entries.size());
    index->records.reserve(entries.size());
    for (const auto &[k, r] : entries) {
        index->keys.push_back(k);
        index->records.push_back(r);
    }
    s.indexes[size_t(col)] = index;
    return index;
}

// The numeric value a constraint's right side has after SQLite's numeric affinity; false when
// it has none (text that is no number, a blob), which leaves that side unbounded.
bool boundValue(sqlite3_value *v, double *out, bool *never) {
    sqlite3_value *copy = sqlite3_value_dup(v);
    if (!copy) return false;
    bool ok = false;
    switch (sqlite3_value_numeric_type(copy)) {
    case SQLITE_NULL:
        *never = true;
        break;
    case SQLITE_INTEGER:
        *out = double(sqlite3_value_int64(copy)), ok = true;
        break;
    case SQLITE_FLOAT:
        *out = sqlite3_value_double(copy);
        ok = !std::isnan(*out);
        break;
    default:
        break;
    }
    sqlite3_value_free(copy);
    return ok;
}

int dbfFilter(sqlite3_vtab_cursor *cur, int idxNum, const char *, int argc, sqlite3_value **argv) {
    auto *c = reinterpret_cast<DbfCursor *>(cur);
    TableState &s = *c->vtab->state;
    try {
        c->table = s.table;
        c->count = c->table.recordCount();
        c->useList = false;
        c->list.clear();
        c->pos = 0;
        c->record = 0;
        if (idxNum == 0) {
            skipDeleted(c);
            return SQLITE_OK;
        }
        const int col = (idxNum & 0xFFFF) - 1;
        double lower = -HUGE_VAL, upper = HUGE_VAL;
        bool never = false;
        int arg = 0;
        double v;
        if ((idxNum & kPlanEq) && arg < argc) {
            if (boundValue(argv[arg], &v, &never)) lower = upper = v;
            ++arg;
        }
        if ((idxNum & kPlanLower) && arg < argc) {
            if (boundValue(argv[arg], &v, &never)) lower = v;
            ++arg;
        }
        if ((idxNum & kPlanUpper) && arg < argc) {
            if (boundValue(argv[arg], &v, &never)) upper = v;
            ++arg;
        }
        c->useList = true;
        if (never || lower > upper) return SQLITE_OK;
        const std::shared_ptr<const RangeIndex> index = indexOf(s, col);
        auto from = std::lower_bound(index->keys.begin(), index->keys.end(), lower);
        auto to = std::upper_bound(from, index->keys.end(), upper);
        const auto first = size_t(from - index->keys.begin());
        const auto last = size_t(to - index->keys.begin());
        c->list.assign(index->records.begin() + qsizetype(first),
                       index->records.begin() + qsizetype(last));
        // Rows come in file order, as a scan would give them.
        std::sort(c->list.begin(), c->list.end());
        return SQLITE_OK;
    } catch (const std::exception &e) {
        setError(cur->pVtab, kp::messageOf(e));
    }
    return SQLITE_ERROR;
}

int dbfNext(sqlite3_vtab_cursor *cur) {
    auto *c = reinterpret_cast<DbfCursor *>(cur);
    if (c->useList) {
        ++c->pos;
        return SQLITE_OK;
    }
    // A large table is read from its file here, which can fail.
    try {
        ++c->record;
        skipDeleted(c);
        return SQLITE_OK;
    } catch (const std::exception &e) {
        setError(cur->pVtab, kp::messageOf(e));
    }
    return SQLITE_ERROR;
}

int dbfEof(sqlite3_vtab_cursor *cur) {
    auto *c = reinterpret_cast<DbfCursor *>(cur);
    return c->useList ? c->pos >= c->list.size() : c->record >= c->count;
}

qint64 currentRecord(const DbfCursor *c) { return c->useList ? c->list[c->pos] : c->record; }

int dbfColumn(sqlite3_vtab_cursor *cur, sqlite3_context *ctx, int col) {
    auto *c = reinterpret_cast<DbfCursor *>(cur);
    const qint64 r = currentRecord(c);
    DbfTable::Cell cell;
    try {
        cell = c->table.cell(r, col); // a large table's record may have to be read first
    } catch (const kp::Exception &e) {
        sqlite3_result_error(ctx, e.message().toUtf8().constData(), -1);
        return SQLITE_OK;
    } catch (...) {
        sqlite3_result_error_nomem(ctx);
        return SQLITE_OK;
    }
    switch (cell.kind) {
    case DbfTable::Cell::Null:
        sqlite3_result_null(ctx);
        break;
    case DbfTable::Cell::Integer:
        sqlite3_result_int64(ctx, cell.integer);
        break;
    case DbfTable::Cell::Real:
        sqlite3_result_double(ctx, cell.real);
        break;
    case DbfTable::Cell::Text: {
        const bool ascii = std::all_of(cell.raw.begin(), cell.raw.end(), [](char ch) {
            return static_cast<unsigned char>(ch) < 0x80;
        });
        if (ascii) {
            sqlite3_result_text(ctx, cell.raw.data(), int(cell.raw.size()), SQLITE_TRANSIENT);
        } else {
            c->text.clear();
            c->table.appendUtf8(cell.raw, c->text);
            sqlite3_result_text(ctx, c->text.data(), int(c->text.size()), SQLITE_TRANSIENT);
        }
        break;
    }
    case DbfTable::Cell::Date: {
        char iso[10];
        memcpy(iso, cell.raw.data(), 4);
        iso[4] = '-';
        memcpy(iso + 5, cell.raw.data() + 4, 2);
        iso[7] = '-';
        memcpy(iso + 8, cell.raw.data() + 6, 2);
        sqlite3_result_text(ctx, iso, 10, SQLITE_TRANSIENT);
        break;
    }
    case DbfTable::Cell::Bad:
        try {
            sqlite3_result_error(ctx, c->table.badCellMessage(r, col).toUtf8().constData(), -1);
        } catch (...) {
            sqlite3_result_error_nomem(ctx);
        }
        break;
    }
    return SQLITE_OK;
}

int dbfRowid(sqlite3_vtab_cursor *cur, sqlite3_int64 *rowid) {
    *rowid = currentRecord(reinterpret_cast<DbfCursor *>(cur)) + 1;
    return SQLITE_OK;
}

QVariant toVariant(sqlite3_value *v) {
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_value_int64(v)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_value_double(v));
    case SQLITE_TEXT:
        return QVariant(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_value_text(v)),
                                          sqlite3_value_bytes(v)));
    case SQLITE_BLOB:
        return QVariant(
            QByteArray(static_cast<const char *>(sqlite3_value_blob(v)), sqlite3_value_bytes(v)));
    default:
        return QVariant();
    }
}

// xUpdate: INSERT only. The record is encoded now (a value that does not fit fails the
// statement before anything is written) and written when the statement commits (xSync).
int dbfUpdate(sqlite3_vtab *vtab, int argc, sqlite3_value **argv, sqlite3_int64 *rowid) {
    auto *vt = reinterpret_cast<DbfVtab *>(vtab);
    TableState &s = *vt->state;
    if (argc == 1 || sqlite3_value_type(argv[0]) != SQLITE_NULL) {
        setError(vtab,
                 tableMessage(s.name, QStringLiteral("в таблицу можно только добавлять строки")));
        return SQLITE_READONLY;
    }
    const qsizetype at = s.pending.size();
    try {
        // Straight into the pending bytes; plain ASCII text for a character field (every value
        // of the result table) needs no conversion.
        const QList<DbfField> &fields = s.table.fields();
        s.pending.resize(at + s.table.recordLength());
        char *p = s.pending.data() + at;
        *p++ = ' ';
        for (int i = 0; i < fields.size(); ++i) {
            const DbfField &f = fields[i];
            sqlite3_value *v = i + 2 < argc ? argv[i + 2] : nullptr;
            if (v && f.type == 'C' && sqlite3_value_type(v) == SQLITE_TEXT) {
                const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(v));
                const int n = sqlite3_value_bytes(v);
                const bool ascii = std::all_of(text, text + n, [](char ch) {
                    return static_cast<unsigned char>(ch) < 0x80 && ch != 0;
                });
                if (ascii && n <= f.length) {
                    memcpy(p, text, size_t(n));
                    memset(p + n, ' ', size_t(f.length - n));
                    p += f.length;
                    continue;
                }
            }
            encodeFieldValue(s.name, f, v ? toVariant(v) : QVariant(), p);
            p += f.length;
        }
        ++s.pendingCount;
        *rowid = s.table.recordCount() + s.pendingCount;
        return SQLITE_OK;
    } catch (const std::exception &e) {
        setError(vtab, kp::messageOf(e));
    }
    s.pending.truncate(at);
    return SQLITE_ERROR;
}

int dbfBegin(sqlite3_vtab *vtab) {
    TableState &s = *reinterpret_cast<DbfVtab *>(vtab)->state;
    s.pending.clear();
    s.pendingCount = 0;
    return SQLITE_OK;
}

// xSync: writes the statement's records, then the header's count (DbfAppender's order).
int dbfSync(sqlite3_vtab *vtab) {
    auto *vt = reinterpret_cast<DbfVtab *>(vtab);
    TableState &s = *vt->state;
    if (s.pendingCount == 0) return SQLITE_OK;
    try {
        if (!s.appender)
            s.appender = std::make_unique<DbfAppender>(
                s.name, *reinterpret_cast<DbfVtab *>(vtab)->engine->io);
        if (s.appender->fields() != s.table.fields()) {
            s.stale = true;
            s.appender.reset();
            throw kp::EDatabaseError(tableMessage(s.name, QStringLiteral("файл изменился")));
        }
        const bool inStep = s.appender->recordCount() == s.table.recordCount();
        s.appender->appendEncoded(s.pending, s.pendingCount);
        const FileIdentity id = s.appender->identity();
        if (inStep && id.size >= 0 &&
            s.table.appendEncodedRecords(s.pending, s.pendingCount, id,
                                         vt->engine->residentLimit)) {
            std::fill(s.indexes.begin(), s.indexes.end(), nullptr);
        } else {
            s.stale = true;
        }
        s.pending.clear();
        s.pendingCount = 0;
        return SQLITE_OK;
    } catch (const std::exception &e) {
        setError(vtab, kp::messageOf(e));
    }
    // Whatever reached the file past the old count is ignored by every reader; start afresh.
    s.appender.reset();
    s.stale = true;
    s.pending.clear();
    s.pendingCount = 0;
    return SQLITE_IOERR;
}

int dbfCommit(sqlite3_vtab *vtab) { return dbfBegin(vtab); }
int dbfRollback(sqlite3_vtab *vtab) { return dbfBegin(vtab); }

} // namespace

sqlite3_module dbfModule = {
    /* iVersion */ 1,
    /* xCreate */ dbfConnect,
    /* xConnect */ dbfConnect,
    /* xBestIndex */ dbfBestIndex,
    /* xDisconnect */ dbfDisconnect,
    /* xDestroy */ dbfDisconnect,
    /* xOpen */ dbfOpen,
    /* xClose */ dbfClose,
    /* xFilter */ dbfFilter,
    /* xNext */ dbfNext,
    /* xEof */ dbfEof,
    /* xColumn */ dbfColumn,
    /* xRowid */ dbfRowid,
    /* xUpdate */ dbfUpdate,
    /* xBegin */ dbfBegin,
    /* xSync */ dbfSync,
    /* xCommit */ dbfCommit,
    /* xRollback */ dbfRollback,
    /* xFindFunction */ nullptr,
    /* xRename */ nullptr,
    /* xSavepoint */ nullptr,
    /* xRelease */ nullptr,
    /* xRollbackTo */ nullptr,
    /* xShadowName */ nullptr,
};

} // namespace kp::localsql
