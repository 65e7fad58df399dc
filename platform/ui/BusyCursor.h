// The busy cursor over the whole application while a scope runs: set on entry, taken back on
// every way out, exceptions included.
#pragma once

#include <QGuiApplication>

namespace kp::ui {

class BusyCursor {
public:
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

} // namespace kp::ui
