/*
 * Keeps one process-wide prompt behind a mutex. askHrCheck copies the prompt out before calling it
 * and falls back to the console when none is installed. A tracer is detected through
 * /proc/self/status, so breakIntoDebugger raises SIGTRAP only when one is attached.
 */
#include "server/HrPrompt.h"

#include <QFile>
#include <QMutex>

#include <csignal>
#include <cstdio>

namespace kp::server {

namespace {

QMutex promptLock;
kp::Prompt &installedPrompt() {
    static kp::Prompt prompt;
    return prompt;
}

kp::Answer consolePrompt(const QString &text) {
    std::fprintf(stderr, "HRCHECK: %s\n", qPrintable(text));
    return kp::Answer::No;
}

} // namespace

kp::Prompt setHrCheckPrompt(kp::Prompt prompt) {
    QMutexLocker lock(&promptLock);
    return std::exchange(installedPrompt(), std::move(prompt));
}

kp::Answer askHrCheck(const QString &text) {
    kp::Prompt prompt;
    {
        // A copy: the prompt may wait for the operator, and another thread may ask meanwhile.
        QMutexLocker lock(&promptLock);
        prompt = installedPrompt();
    }
    return prompt ? prompt(text) : consolePrompt(text);
}

bool debuggerAttached() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return false;
    while (!status.atEnd()) {
        const QByteArray line = status.readLine();
        // The value after the 10-character "TracerPid:" key is the tracer's process id, which is 0
        // when nothing traces the process.
        if (line.startsWith("TracerPid:")) return line.mid(10).trimmed().toInt() != 0;
    }
    return false;
}

void breakIntoDebugger() {
    if (debuggerAttached()) std::raise(SIGTRAP);
}

} // namespace kp::server
