// A small prepared report of our own for the export tests: a page with a title, a chart and a
// footer, and a page with a framed table (caption row, a date, a whole and a decimal number, a
// text with the CSV separator and quotes, an empty cell) between a caption and a footer.
#pragma once

#include "platform/report/prepare/Prepared.h"

namespace kp::test {

report::PreparedReport exportFixture();

// A report of `pages` copies of the fixture's two pages, for counts and the benchmark.
report::PreparedReport repeatedFixture(int pages);

} // namespace kp::test
