/*
 * Keeps an INI file as its raw bytes plus a parsed line index whose offsets point into those
 * bytes. Reads decode only the value asked for, and writes splice in new bytes without re-encoding
 * the rest. The encoding is detected once from the bytes and sets the code-unit width used by
 * parsing. A write is planned by prepareWrite as an Edit without changing anything; bytesAfter
 * shows the resulting bytes, and apply splices the edit in and reparses only the replaced range.
 * Section lookups cache the last header found.
 */
#include "config/IniDocument.h"

#include <QHash>
#include <QStringDecoder>

#include <algorithm>

namespace kp::config {

namespace {

// Windows-1251 as two tables, taken once from the system's converter: a converter made for
// every name and value would cost more than the parsing itself.
struct CodePage {
    // This table is indexed by byte value, and undefined bytes map to U+FFFD.
    char16_t toUnicode[256];
    QHash<char16_t, char> fromUnicode;

    CodePage() {
        for (int b = 0; b < 256; ++b) {
            const char byte = char(b);
            QStringDecoder decoder("windows-1251");
            const QString s = decoder.decode(QByteArrayView(&byte, 1));
            // A byte the code page leaves undefined reads as U+FFFD and nothing encodes to it.
            if (s.size() != 1 || decoder.hasError() || s[0] == QChar::ReplacementCharacter) {
                toUnicode[b] = QChar::ReplacementCharacter;
                continue;
            }
            toUnicode[b] = s[0].unicode();
            // Only bytes with a real character enter fromUnicode, so a character missing from it
            // has no byte in the code page; firstUnstorableCharacter relies on that.
            fromUnicode.insert(s[0].unicode(), byte);
        }
    }
};

const CodePage &codePage() {
    static const CodePage table;
    return table;
}

// Only space and tab are blanks, so other whitespace stays part of names and values;
// trimBlanks("\t a b ") is "a b".
bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

QString trimBlanks(const QString &s) {
    qsizetype b = 0, e = s.size();
    while (b < e && isBlank(s[b].unicode()))
        ++b;
    while (e > b && isBlank(s[e - 1].unicode()))
        --e;
    return s.mid(b, e - b);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const QByteArray &bytes, qsizetype from, bool *hasMultiByte) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    *hasMultiByte = false;
    for (qsizetype i = from; i < n;) {
        unsigned c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The lead byte gives the length, the bits it carries and the smallest honest value.
        struct Lead {
            unsigned mask, pattern, bits, min;
            int len;
        };
        static constexpr Lead leads[] = {{0xE0, 0xC0, 0x1F, 0x80, 2},
                                         {0xF0, 0xE0, 0x0F, 0x800, 3},
                                         {0xF8, 0xF0, 0x07, 0x10000, 4}};
        const Lead *lead = std::find_if(std::begin(leads), std::end(leads),
                                        [c](const Lead &l) { return (c & l.mask) == l.pattern; });
        if (lead == std::end(leads)) return false;
        const int len = lead->len;
        const unsigned min = lead->min;
        c &= lead->bits;
        // A sequence cut off by the end of the data fails.
        if (i + len > n) return false;
        for (int k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        *hasMultiByte = true;
        i += len;
    }
    return true;
}

} // namespace

IniDocument::IniDocument() = default;

// unit_ is the byte width of one code unit while parsing (2 for UTF-16), and textBegin_ skips the
// byte-order mark so no line starts inside it.
IniDocument::IniDocument(QByteArray bytes)
    : bytes_(std::move(bytes)), encoding_(encodingOf(bytes_)) {
    if (encoding_ == Encoding::Utf16Le) unit_ = 2, textBegin_ = 2;
    if (encoding_ == Encoding::Utf8Bom) textBegin_ = 3;
    lines_ = parseRange(textBegin_, bytes_.size());
}

IniDocument::Encoding IniDocument::encodingOf(const QByteArray &bytes) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    // The marks are tested first. Without one, an empty file or pure ASCII (no multi-byte
    // sequence) is taken as Windows-1251.
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) return Encoding::Utf16Le;
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) return Encoding::Utf8Bom;
    bool multiByte = false;
    // Pure ASCII stays in the code page, so Cyrillic written into it later is Windows-1251.
    if (isValidUtf8(bytes, 0, &multiByte) && multiByte) return Encoding::Utf8;
    return Encoding::Windows1251;
}

// For UTF-16, two bytes make one unit, low byte first: 0x41 0x04 gives 0x0441. Callers keep pos +
// 1 inside the bytes.
char16_t IniDocument::unitAt(qsizetype pos) const {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes_.constData());
    if (unit_ == 1) return p[pos];
    return char16_t(p[pos] | (p[pos + 1] << 8));
}

QString IniDocument::decode(qsizetype from, qsizetype to) const {
    const char *p = bytes_.constData() + from;
    const qsizetype n = to - from;
    switch (encoding_) {
    case Encoding::Utf16Le: {
        QString s(n / 2, Qt::Uninitialized);
        for (qsizetype i = 0; i < s.size(); ++i)
            s[i] = QChar(unitAt(from + 2 * i));
        return s;
    }
    case Encoding::Utf8:
    case Encoding::Utf8Bom: {
        // QString::fromUtf8 drops a byte-order mark at the start of what it is given: a value
        // that begins with U+FEFF would read back without it.
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
        return utf8.decode(QByteArrayView(p, n));
    }
    case Encoding::Windows1251:
        break;
    }
    if (std::all_of(p, p + n, [](char c) { return uchar(c) < 0x80; }))
        return QString::fromLatin1(p, n);
    const CodePage &cp = codePage();
    QString s(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        s[i] = QChar(cp.toUnicode[uchar(p[i])]);
    return s;
}

QByteArray IniDocument::encode(const QString &text) const {
    switch (encoding_) {
    case Encoding::Utf16Le: {
        QByteArray out;
        out.reserve(text.size() * 2);
        for (QChar c : text) {
            out.append(char(c.unicode() & 0xFF));
            out.append(char(c.unicode() >> 8));
        }
        return out;
    }
    case Encoding::Utf8:
    case Encoding::Utf8Bom:
        return text.toUtf8();
    case Encoding::Windows1251:
        break;
    }
    // Only text canWrite() accepted gets here; anything else would have no byte.
    const CodePage &cp = codePage();
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text)
        out.append(cp.fromUnicode.value(c.unicode(), '?'));
    return out;
}

// Splits bytes [from, to) into lines, stepping one code unit at a time and recording byte offsets
// into bytes_. A line ends at \r\n, a lone \r or a lone \n. "a\r\nb" gives a line at 0 with next 3
// and a break, then a line at 3 with next 4 and no break.
std::vector<IniDocument::Line> IniDocument::parseRange(qsizetype from, qsizetype to) const {
    std::vector<Line> lines;
    qsizetype pos = from;
    while (pos < to) {
        Line line;
        line.begin = pos;
        qsizetype end = pos;
        while (end + unit_ <= to && unitAt(end) != u'\r' && unitAt(end) != u'\n')
            end += unit_;
        if (end + unit_ <= to) {
            line.hasBreak = true;
            line.next = end + unit_;
            if (unitAt(end) == u'\r' && line.next + unit_ <= to && unitAt(line.next) == u'\n')
                line.next += unit_;
        } else {
            // Last line without a break; a half code unit of UTF-16 at the very end stays in it.
            line.next = to;
        }

        qsizetype b = pos, e = end;
        while (b < e && isBlank(unitAt(b)))
            b += unit_;
        while (e > b && isBlank(unitAt(e - unit_)))
            e -= unit_;
        if (b == e) {
            line.kind = Kind::Blank;
        } else if (unitAt(b) == u'[') {
            line.kind = Kind::Section;
            // The name runs to the first ']' (or, if there is none, to the end of the line) and is
            // trimmed. Text after ']' is ignored, so "[ Groups ] x" names Groups.
            qsizetype nb = b + unit_, ne = nb;
            while (ne < e && unitAt(ne) != u']')
                ne += unit_;
            while (nb < ne && isBlank(unitAt(nb)))
                nb += unit_;
            while (ne > nb && isBlank(unitAt(ne - unit_)))
                ne -= unit_;
            line.nameBegin = nb;
            line.nameEnd = ne;
            // Names are compared case-folded, so [groups] and [GROUPS] are the same section.
            line.folded = decode(nb, ne).toCaseFolded();
        } else if (unitAt(b) == u';') {
            line.kind = Kind::Comment;
        } else {
            line.kind = Kind::Entry;
            // The key is everything before the first '='. A line with no '=' is still an entry,
            // but without a value. "a = b " gives key "a" and value "b".
            qsizetype eq = b;
            while (eq < e && unitAt(eq) != u'=')
                eq += unit_;
            qsizetype ne = eq;
            while (ne > b && isBlank(unitAt(ne - unit_)))
                ne -= unit_;
            line.nameBegin = b;
            line.nameEnd = ne;
            line.folded = decode(b, ne).toCaseFolded();
            if (eq < e) {
                line.hasValue = true;
                qsizetype vb = eq + unit_;
                while (vb < e && isBlank(unitAt(vb)))
                    vb += unit_;
                line.valueBegin = vb;
                line.valueEnd = e;
            }
        }
        lines.push_back(std::move(line));
        pos = lines.back().next;
    }
    return lines;
}

qsizetype IniDocument::findSection(const QString &folded) const {
    // Only an edit before it could put another matching header ahead of it, and such an edit
    // forgets it (apply).
    if (lastSection_ >= 0 && lastSection_ < qsizetype(lines_.size()) &&
        lines_[lastSection_].kind == Kind::Section && lines_[lastSection_].folded == folded)
        return lastSection_;
    // The first matching header wins. A later duplicate is never found, and its keys are neither
    // read nor written.
    for (qsizetype i = 0; i < qsizetype(lines_.size()); ++i)
        if (lines_[i].kind == Kind::Section && lines_[i].folded == folded) {
            lastSection_ = i;
            return i;
        }
    return -1;
}

qsizetype IniDocument::sectionEnd(qsizetype header) const {
    qsizetype i = header + 1;
    while (i < qsizetype(lines_.size()) && lines_[i].kind != Kind::Section)
        ++i;
    return i;
}

// Section and key are trimmed and folded the way the parser folds names. The first matching entry
// decides, and a key without '=' reads as missing, like an absent key.
std::optional<QString> IniDocument::value(const QString &section, const QString &key) const {
    const qsizetype header = findSection(trimBlanks(section).toCaseFolded());
    if (header < 0) return std::nullopt;
    const QString folded = trimBlanks(key).toCaseFolded();
    const qsizetype end = sectionEnd(header);
    for (qsizetype i = header + 1; i < end; ++i) {
        const Line &line = lines_[i];
        if (line.kind != Kind::Entry || line.folded != folded) continue;
        if (!line.hasValue) return std::nullopt;
        QString v = decode(line.valueBegin, line.valueEnd);
        // One pair of matching outer quotes is stripped, so a value written as "x" or 'x' reads x.
        // A quote character standing alone is kept.
        if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
            v = v.mid(1, v.size() - 2);
        return v;
    }
    return std::nullopt;
}

bool IniDocument::canWrite(const QString &section, const QString &key, const QString &value) const {
    // A UTF-16 file cut in the middle of a code unit cannot be added to without misaligning it.
    if ((bytes_.size() - textBegin_) % unit_ != 0) return false;
    auto breaksLine = [](const QString &s) { return s.contains(u'\r') || s.contains(u'\n'); };
    if (breaksLine(section) || breaksLine(key) || breaksLine(value)) return false;
    const QString k = trimBlanks(key);
    // Such a key would parse back as a section, a comment or a shorter key.
    if (k.contains(u'=') || k.startsWith(u'[') || k.startsWith(u';')) return false;
    if (section.contains(u']')) return false;
    for (const QString *text : {&section, &key, &value})
        if (!firstUnstorableCharacter(*text).isEmpty()) return false;
    return true;
}

// Returns the first character the encoding cannot hold, as one or two QChars, or an empty string
// when there is none. UTF-16 holds every code unit.
QString IniDocument::firstUnstorableCharacter(const QString &text) const {
    if (encoding_ == Encoding::Utf16Le) return {};
    const CodePage &cp = codePage();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A pair of surrogates is one character, outside the code page and fine for UTF-8.
        const bool pair =
            c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const qsizetype length = pair ? 2 : 1;
        // In Windows-1251 a pair is tested by its high surrogate, which has no byte, so the whole
        // pair is returned.
        const bool storable = encoding_ == Encoding::Windows1251
                                  ? cp.fromUnicode.contains(c.unicode())
                                  : pair || !c.isSurrogate(); // lone surrogates have no UTF-8 form
        if (!storable) return text.mid(i, length);
        i += length - 1;
    }
    return {};
}

// Plans a write without changing the document: the Edit names the lines to replace, their byte
// range and the new bytes. Returns nullopt when the key already holds exactly this value. The
// comparison is made before quote stripping, so a stored "x" in quotes is rewritten as x.
std::optional<IniDocument::Edit>
IniDocument::prepareWrite(const QString &section, const QString &key, const QString &value) const {
    const QString s = trimBlanks(section);
    const QString k = trimBlanks(key);
    const QByteArray crlf = encode(QStringLiteral("\r\n"));
    const QByteArray entry = encode(k) + encode(QStringLiteral("=")) + encode(value) + crlf;
    const qsizetype count = qsizetype(lines_.size());

    Edit edit;
    QByteArray inserted;
    const qsizetype header = findSection(s.toCaseFolded());
    if (header >= 0) {
        const QString folded = k.toCaseFolded();
        const qsizetype end = sectionEnd(header);
        // The new key goes after the section's last entry, ahead of any trailing blank and comment
        // lines. When the section has no entry, it goes right after the header.
        qsizetype lastEntry = header;
        for (qsizetype i = header + 1; i < end; ++i) {
            const Line &line = lines_[i];
            if (line.kind != Kind::Entry) continue;
            if (line.folded == folded) {
                if (line.hasValue && decode(line.valueBegin, line.valueEnd) == value)
                    return std::nullopt;
                // In place, keeping the key as it is spelt in the file.
                edit.firstLine = i;
                edit.removedLines = 1;
                // The whole line and its break are replaced. The key keeps its stored spelling,
                // and the break becomes CRLF.
                inserted = bytes_.mid(line.nameBegin, line.nameEnd - line.nameBegin) +
                           encode(QStringLiteral("=")) + encode(value) + crlf;
                break;
            }
            lastEntry = i;
        }
        if (edit.removedLines == 0) {
            const Line &anchor = lines_[lastEntry];
            // Only the file's last line can lack a break. That line is then rewritten with CRLF
            // added, so the new entry starts a line of its own.
            if (anchor.hasBreak) {
                edit.firstLine = lastEntry + 1;
                inserted = entry;
            } else {
                edit.firstLine = lastEntry;
                edit.removedLines = 1;
                inserted = bytes_.mid(anchor.begin, anchor.next - anchor.begin) + crlf + entry;
            }
        }
    } else {
        // A missing section is appended at the end of the file. If the last line has no break, it
        // gets one first.
        const QByteArray head = encode(QStringLiteral("[") + s + QStringLiteral("]")) + crlf;
        if (count > 0 && !lines_.back().hasBreak) {
            const Line &last = lines_.back();
            edit.firstLine = count - 1;
            edit.removedLines = 1;
            inserted = bytes_.mid(last.begin, last.next - last.begin) + crlf + head + entry;
        } else {
            // An empty file starts its edit at the end of the bytes, which is after any byte-order
            // mark.
            edit.firstLine = count;
            inserted = head + entry;
        }
    }

    edit.start = edit.firstLine < count ? lines_[edit.firstLine].begin : bytes_.size();
    const qsizetype removedEnd = edit.firstLine + edit.removedLines < count
                                     ? lines_[edit.firstLine + edit.removedLines].begin
                                     : bytes_.size();
    edit.removedLength = removedEnd - edit.start;
    edit.inserted = std::move(inserted);
    return edit;
}

// Builds the file as it would be after the edit; the document itself is left unchanged.
QByteArray IniDocument::bytesAfter(const Edit &edit) const {
    QByteArray out;
    out.reserve(bytes_.size() - edit.removedLength + edit.inserted.size());
    out.append(QByteArrayView(bytes_).first(edit.start));
    out.append(edit.inserted);
    out.append(QByteArrayView(bytes_).sliced(edit.start + edit.removedLength));
    return out;
}

// Splices the edit in and reparses only the inserted bytes. Every block prepareWrite builds ends
// with CRLF, so the line after it keeps its parse and only its offsets move.
void IniDocument::apply(Edit edit) {
    const qsizetype count = qsizetype(lines_.size());
    const qsizetype delta = edit.inserted.size() - edit.removedLength;
    // In place: a value replaced by one of the same length moves no other byte.
    bytes_.replace(edit.start, edit.removedLength, edit.inserted);
    std::vector<Line> fresh = parseRange(edit.start, edit.start + edit.inserted.size());
    // Later lines shift by delta bytes: replacing "1" with "12" moves every later offset by 1.
    if (delta != 0) {
        for (qsizetype i = edit.firstLine + edit.removedLines; i < count; ++i) {
            Line &line = lines_[i];
            line.begin += delta;
            line.next += delta;
            if (line.kind == Kind::Section || line.kind == Kind::Entry) {
                line.nameBegin += delta;
                line.nameEnd += delta;
            }
            if (line.hasValue) {
                line.valueBegin += delta;
                line.valueEnd += delta;
            }
        }
    }
    // The new lines take the places of the removed ones; the lines after them move only when
    // their numbers differ.
    const qsizetype added = qsizetype(fresh.size());
    const qsizetype common = std::min(edit.removedLines, added);
    auto first = lines_.begin() + edit.firstLine;
    // The fresh lines overwrite the removed slots, then the surplus is inserted or the leftover
    // slots are erased. Appending a key removes 0 lines and adds 1, while an in-place change
    // replaces 1 line with 1 and moves no other line.
    std::move(fresh.begin(), fresh.begin() + common, first);
    if (added > edit.removedLines)
        lines_.insert(first + common, std::make_move_iterator(fresh.begin() + common),
                      std::make_move_iterator(fresh.end()));
    else
        lines_.erase(first + common, first + edit.removedLines);
    if (edit.firstLine <= lastSection_) lastSection_ = -1;
}

// Compares the bytes, the encoding and the parsed lines; the section cache is not compared.
bool operator==(const IniDocument &a, const IniDocument &b) {
    return a.bytes_ == b.bytes_ && a.encoding_ == b.encoding_ && a.lines_ == b.lines_;
}

} // namespace kp::config
