// The report template reader on arbitrary bytes. Besides not crashing, a file it accepts must
// write out to bytes that read back to the same report and write again to the same bytes.
#include "platform/report/template/TemplateFile.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

using namespace kp::report;

namespace {

#define CHECK(condition)                                                                           \
    do {                                                                                           \
        if (!(condition)) __builtin_trap();                                                        \
    } while (0)

QByteArray written(const Report &r) {
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    writeTemplate(r, b);
    return bytes;
}

bool read(const QByteArray &bytes, Report *out) {
    QBuffer b;
    b.setData(bytes);
    b.open(QIODevice::ReadOnly);
    try {
        *out = readTemplate(b, QStringLiteral("fuzz.fr3"));
        return true;
    } catch (const ReportError &e) {
        CHECK(e.details().line >= 0 && !e.message().isEmpty());
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Report first;
    if (!read(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)), &first)) return 0;
    const QByteArray once = written(first);
    Report second;
    CHECK(read(once, &second));
    CHECK(second == first);
    CHECK(written(second) == once);
    return 0;
}
