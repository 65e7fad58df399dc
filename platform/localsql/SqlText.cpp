/*
 * Reads a statement's text the way SQLite splits it into tokens, without parsing it. tokenize
 * splits the text into tokens and drops blanks and comments. keyword tags the words that steer the
 * scan. analyzeSql then walks the tokens once with a stack of clause kinds, one entry per
 * parenthesis depth, to collect the names in table position and the string literals it may turn
 * into parameters. Those literals are cut out of the text to build the cache key, and dequote
 * gives their values. quotedTable goes the other way and quotes a path for statements the engine
 * builds itself.
 */
#include "SqlText.h"

#include <QString>
#include <cctype>
#include <unordered_map>

namespace kp::localsql {

namespace {

// Space covers blanks and both comment forms. tokenize drops Space tokens, so every later index
// refers to significant tokens only.
enum class Tok { Space, String, QuotedId, Word, Number, Param, Op, LParen, RParen, Comma, Semi };

struct Token {
    Tok kind;
    size_t begin;
    size_t end;
    // Set when the input ends before a quoted token's closing quote. analyzeSql then keeps the
    // whole text as its key.
    bool unterminated = false;
};

// Bytes from 0x80 up count as letters, so UTF-8 names in other scripts become one word. '$' may
// continue a word but not start one; at the start it opens a parameter instead.
bool wordStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool wordChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }

std::vector<Token> tokenize(std::string_view s) {
    std::vector<Token> out;
    out.reserve(s.size() / 4 + 4);
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const size_t b = i;
        const auto c = static_cast<unsigned char>(s[i]);
        Token t{Tok::Op, b, b};
        if (std::isspace(c)) {
            while (i < n && std::isspace(static_cast<unsigned char>(s[i])))
                ++i;
            t.kind = Tok::Space;
        } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            // A line comment runs up to the newline, and the newline is left for the next token.
            while (i < n && s[i] != '\n')
                ++i;
            t.kind = Tok::Space;
        } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            i += 2;
            while (i < n && !(s[i] == '*' && i + 1 < n && s[i + 1] == '/'))
                ++i;
            i = i < n ? i + 2 : n;
            t.kind = Tok::Space;
        } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
            // Brackets close with ']'; the other quote characters close with themselves.
            const char close = c == '[' ? ']' : static_cast<char>(c);
            ++i;
            t.unterminated = true;
            while (i < n) {
                if (s[i] == close) {
                    // A doubled closing quote, as in 'it''s', stays inside the token. Inside
                    // brackets ']' has no such escape and always closes.
                    if (close != ']' && i + 1 < n && s[i + 1] == close) {
                        i += 2;
                        continue;
                    }
                    ++i;
                    t.unterminated = false;
                    break;
                }
                ++i;
            }
            // Only single quotes make a string literal; double quotes, backticks and brackets
            // quote identifiers.
            t.kind = c == '\'' ? Tok::String : Tok::QuotedId;
        } else if (std::isdigit(c) ||
                   (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            while (i < n) {
                const auto d = static_cast<unsigned char>(s[i]);
                // Letters and '_' are kept, so forms such as 0x1F stay one token. A sign counts
                // only right after an exponent letter, so 1e-5 is one token while 1-5 is three.
                if (std::isalnum(d) || d == '.' || d == '_') {
                    ++i;
                } else if ((d == '+' || d == '-') && (s[i - 1] == 'e' || s[i - 1] == 'E')) {
                    ++i;
                } else {
                    break;
                }
            }
            t.kind = Tok::Number;
        } else if (wordStart(c)) {
            while (i < n && wordChar(static_cast<unsigned char>(s[i])))
                ++i;
            t.kind = Tok::Word;
        } else if (c == '?' || c == ':' || c == '@' || c == '$' || c == '#') {
            // '?', ':', '@', '$' and '#' start a parameter that takes the word characters after
            // it, so ?1, :name and @x are each one token.
            ++i;
            while (i < n && wordChar(static_cast<unsigned char>(s[i])))
                ++i;
            t.kind = Tok::Param;
        } else if (c == '(') {
            ++i, t.kind = Tok::LParen;
        } else if (c == ')') {
            ++i, t.kind = Tok::RParen;
        } else if (c == ',') {
            ++i, t.kind = Tok::Comma;
        } else if (c == ';') {
            ++i, t.kind = Tok::Semi;
        } else {
            // Operators: the two-character ones first.
            static const char *pairs[] = {"<=", ">=", "<>", "!=", "==", "||", "<<", ">>", "->"};
            // Falls back to one character. This also makes a lone '.' its own token, which
            // analyzeSql checks for in schema.name.
            size_t len = 1;
            for (const char *p : pairs)
                if (i + 1 < n && s[i] == p[0] && s[i + 1] == p[1]) len = 2;
            // '->>' extends the matched '->' to three characters.
            if (len == 2 && s[i] == '-' && i + 2 < n && s[i + 2] == '>') len = 3;
            i += len;
            t.kind = Tok::Op;
        }
        t.end = i;
        if (t.kind != Tok::Space) out.push_back(t);
    }
    return out;
}

// The keywords that steer the scan; every other word is kNone.
enum Kw : unsigned char {
    kNone,
    kSelect,
    kFrom,
    kWhere,
    kHaving,
    kOn,
    kJoin,
    kInto,
    kUpdate,
    kTable,
    kValues,
    kCreate,
    kTemp,
    kIf,
    kNot,
    kExists,
    kOnly,
    kOtherClause, // GROUP, ORDER, LIMIT, ... : literals there stay
    kJoinWord,    // LEFT, INNER, USING, ... : end a FROM list's table and alias
    kCheck,
};

// Uppercases ASCII letters only, into a buffer longer than the longest keyword, so any longer word
// is kNone without a lookup.
Kw keyword(std::string_view word) {
    static const std::unordered_map<std::string_view, Kw> words = {
        {"SELECT", kSelect},
        {"FROM", kFrom},
        {"WHERE", kWhere},
        {"HAVING", kHaving},
        {"ON", kOn},
        {"JOIN", kJoin},
        {"INTO", kInto},
        {"UPDATE", kUpdate},
        {"TABLE", kTable},
        {"VALUES", kValues},
        {"CREATE", kCreate},
        {"TEMP", kTemp},
        {"TEMPORARY", kTemp},
        {"IF", kIf},
        {"NOT", kNot},
        {"EXISTS", kExists},
        {"ONLY", kOnly},
        {"GROUP", kOtherClause},
        {"ORDER", kOtherClause},
        {"LIMIT", kOtherClause},
        {"SET", kOtherClause},
        {"UNION", kOtherClause},
        {"EXCEPT", kOtherClause},
        {"INTERSECT", kOtherClause},
        {"WINDOW", kOtherClause},
        {"RETURNING", kOtherClause},
        {"DEFAULT", kOtherClause},
        {"CHECK", kCheck},
        {"USING", kJoinWord},
        {"LEFT", kJoinWord},
        {"RIGHT", kJoinWord},
        {"FULL", kJoinWord},
        {"INNER", kJoinWord},
        {"CROSS", kJoinWord},
        {"NATURAL", kJoinWord},
        {"OUTER", kJoinWord},
        {"INDEXED", kJoinWord},
    };
    char upper[12];
    if (word.size() > sizeof upper) return kNone;
    for (size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    }
    auto it = words.find(std::string_view(upper, word.size()));
    return it == words.end() ? kNone : it->second;
}

// Strips the quotes of a string or quoted identifier and undoes doubled closing quotes: 'it''s'
// gives it's, and [a b] gives a b. A missing closing quote is tolerated, and unquoted text comes
// back unchanged.
std::string dequote(std::string_view s) {
    if (s.empty()) return {};
    const char open = s.front();
    if (open != '\'' && open != '"' && open != '`' && open != '[') return std::string(s);
    const char close = open == '[' ? ']' : open;
    std::string out;
    size_t end = s.size() > 1 && s.back() == close ? s.size() - 1 : s.size();
    for (size_t i = 1; i < end; ++i) {
        out += s[i];
        if (close != ']' && s[i] == close && i + 1 < end && s[i + 1] == close) ++i;
    }
    return out;
}

// The kind of clause a token stands in, kept per parenthesis depth. ValuesRow is the inside of a
// parenthesis opened in a VALUES clause; it and Where are the only kinds where literals are cut
// out.
enum class Clause { None, Select, From, Where, Values, ValuesRow, Other };

bool isComparison(std::string_view op) {
    return op == "=" || op == "==" || op == "<" || op == ">" || op == "<=" || op == ">=" ||
           op == "<>" || op == "!=";
}

// Keywords that end a FROM list's table-and-alias sequence.
bool endsFromList(Kw k) {
    // Plain words (names or aliases) and the words that lead up to a table name keep the list
    // open. SELECT, WHERE, ON, JOIN, LEFT, GROUP and the other steering words close it.
    return k != kNone && k != kFrom && k != kInto && k != kUpdate && k != kTable && k != kCreate &&
           k != kTemp && k != kIf && k != kExists && k != kOnly && k != kCheck;
}

} // namespace

// One pass over the tokens. It tracks whether a table name is due and whether the scan is inside a
// FROM list at the depth where that list opened.
SqlShape analyzeSql(std::string_view sql) {
    SqlShape shape;
    const std::vector<Token> toks = tokenize(sql); // significant tokens only
    auto text = [&](size_t k) { return sql.substr(toks[k].begin, toks[k].end - toks[k].begin); };
    std::vector<Kw> kws(toks.size(), kNone);
    for (size_t k = 0; k < toks.size(); ++k)
        if (toks[k].kind == Tok::Word) kws[k] = keyword(text(k));
    auto word = [&](size_t k) { return kws[k]; };

    bool ownParams = false;
    bool unterminated = false;
    bool afterSemi = false;
    for (const Token &t : toks) {
        // A text counts as several statements only when a significant token follows a ';'. A
        // trailing ';', or one followed only by comments, still leaves one statement.
        if (t.kind == Tok::Semi)
            afterSemi = true;
        else if (afterSemi)
            shape.severalStatements = true;
        if (t.kind == Tok::Param) ownParams = true;
        if (t.unterminated) unterminated = true;
    }

    // CREATE [TEMP|TEMPORARY] TABLE [IF NOT EXISTS]
    {
        // Checked only at the very first token, so CREATE TABLE later in a text does not set
        // createTable.
        size_t k = 0;
        if (k < toks.size() && word(k) == kCreate) {
            ++k;
            if (k < toks.size() && word(k) == kTemp) ++k;
            if (k < toks.size() && word(k) == kTable) {
                shape.createTable = true;
                if (k + 3 < toks.size() && word(k + 1) == kIf && word(k + 2) == kNot &&
                    word(k + 3) == kExists)
                    shape.ifNotExists = true;
            }
        }
    }

    // The bottom entry is never popped, and depth is the number of open parentheses. Example: in
    // SELECT a FROM t WHERE b IN (SELECT c FROM u WHERE d = 'x'), the inner '(' copies Where, then
    // SELECT and WHERE overwrite that copy, and ')' pops it to restore the outer Where.
    std::vector<Clause> clauses{Clause::None};
    bool expectTable = false;
    bool inFromList = false;
    size_t fromDepth = 0;
    std::vector<size_t> literals; // indexes into toks
    for (size_t k = 0; k < toks.size(); ++k) {
        const Token &t = toks[k];
        const Kw w = word(k);
        const size_t depth = clauses.size() - 1;
        if (expectTable) {
            // Words between the keyword and the name, as in CREATE TABLE IF NOT EXISTS name, are
            // passed over and keep expectTable set.
            if (w == kIf || w == kNot || w == kExists || w == kOnly) continue;
            expectTable = false;
            // A parenthesis or clause keyword in table position is not a name. It falls through to
            // the switch, so FROM (SELECT ...) opens a new depth as usual.
            if (t.kind == Tok::String || t.kind == Tok::QuotedId ||
                (t.kind == Tok::Word && !endsFromList(w))) {
                // schema.name: the name is the part after the dot
                if (k + 2 < toks.size() && text(k + 1) == "." &&
                    (toks[k + 2].kind == Tok::String || toks[k + 2].kind == Tok::QuotedId ||
                     toks[k + 2].kind == Tok::Word))
                    k += 2;
                // The name is stored dequoted, and the continue keeps its token out of the
                // literals, so in FROM 'a.dbf' the quoted path is a name, not a value. An alias
                // after it is a plain word and changes nothing.
                shape.tables.append(QString::fromStdString(dequote(text(k))));
                continue;
            }
        }
        switch (t.kind) {
        case Tok::LParen:
            // A parenthesis inherits its clause, so literals in nested conditions are still seen.
            // A parenthesis opened directly in VALUES marks a row.
            clauses.push_back(clauses.back() == Clause::Values ? Clause::ValuesRow
                                                               : clauses.back());
            continue;
        case Tok::RParen:
            if (clauses.size() > 1) clauses.pop_back();
            // Closing the parenthesis that holds a FROM list, as in a subquery, ends that list.
            if (inFromList && clauses.size() - 1 < fromDepth) inFromList = false;
            continue;
        case Tok::Semi:
            // A new statement starts from a clean stack with no FROM list open.
            clauses.assign(1, Clause::None);
            inFromList = false;
            continue;
        case Tok::Comma:
            // Only a comma at the FROM list's own depth brings in another table; commas inside a
            // function call there do not.
            if (inFromList && depth == fromDepth) expectTable = true;
            continue;
        case Tok::Word:
            // A clause or join word ends the list before the switch handles it. JOIN ends the list
            // and then opens it again at once, so FROM a LEFT JOIN b yields both names.
            if (inFromList && depth == fromDepth && endsFromList(w)) inFromList = false;
            switch (w) {
            case kSelect:
                clauses.back() = Clause::Select;
                break;
            case kFrom:
                clauses.back() = Clause::From;
                expectTable = true;
                inFromList = true;
                fromDepth = depth;
                break;
            case kJoin:
                expectTable = true;
                inFromList = true;
                fromDepth = depth;
                break;
            // INTO, UPDATE and TABLE each take one name but open no list, so a comma after them
            // names no further table.
            case kInto:
            case kUpdate:
            case kTable:
                expectTable = true;
                break;
            case kWhere:
            case kHaving:
            case kOn:
                clauses.back() = Clause::Where;
                break;
            case kValues:
                clauses.back() = Clause::Values;
                break;
            // Clauses whose literals stay in the text. Example: UPDATE t SET a = 'x' WHERE b = 'y'
            // keeps 'x' and takes out 'y'.
            case kOtherClause:
            case kCheck:
                clauses.back() = Clause::Other;
                break;
            default:
                break;
            }
            continue;
        case Tok::String: {
            // A string as the first token has no token before it to check, so it is never taken.
            if (k == 0) continue;
            const Clause c = clauses.back();
            const std::string_view prev = text(k - 1);
            // Only the right side of a comparison operator is taken: n = 'a' is taken, but 'a' = n
            // and n LIKE 'a' are not.
            if (c == Clause::Where && toks[k - 1].kind == Tok::Op && isComparison(prev)) {
                literals.push_back(k);
            } else if (c == Clause::ValuesRow &&
                       (toks[k - 1].kind == Tok::LParen || toks[k - 1].kind == Tok::Comma) &&
                       k + 1 < toks.size() &&
                       (toks[k + 1].kind == Tok::Comma || toks[k + 1].kind == Tok::RParen)) {
                // In a row, a string alone between '(' or ',' and ',' or ')' is taken. So ('a',
                // 'b') gives two parameters and ('a' || 'b') gives none.
                literals.push_back(k);
            }
            continue;
        }
        default:
            continue;
        }
    }

    // A text with parameters of its own, or with an unclosed quote, is kept whole with no params.
    // Its own bindings are then never mixed with extracted ones.
    if (ownParams || unterminated || literals.empty()) {
        shape.key = std::string(sql);
        return shape;
    }
    // Copies the text between literals and puts '?' in place of each one. Example: SELECT * FROM
    // 'a.dbf' WHERE n = 'it''s' gives the key SELECT * FROM 'a.dbf' WHERE n = ?, the params [it's]
    // and the tables [a.dbf].
    size_t at = 0;
    for (size_t k : literals) {
        shape.key.append(sql.substr(at, toks[k].begin - at));
        shape.key += '?';
        shape.params.push_back(dequote(text(k)));
        at = toks[k].end;
    }
    shape.key.append(sql.substr(at));
    return shape;
}

// Example: the path o'k.dbf becomes 'o''k.dbf'.
QString quotedTable(const QString &path) {
    QString p = path;
    p.replace(u'\'', QStringLiteral("''"));
    return u'\'' + p + u'\'';
}

} // namespace kp::localsql
