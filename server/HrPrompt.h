// How CheckServerResult asks the operator about a failed read. The server client shows no
// windows: the application installs the "HRCHECK: " box (platform/ui) as the prompt, tests
// install their own.
#pragma once

#include "platform/core/Prompt.h"

namespace kp::server {

// Installs the prompt for every client of the process and returns the one it replaces. An empty
// prompt restores the console prompt: the text goes to standard error and the answer is No.
kp::Prompt setHrCheckPrompt(kp::Prompt prompt);

// Asks the installed prompt; safe from any thread (the prompt itself decides where it shows).
kp::Answer askHrCheck(const QString &text);

// Stops in an attached debugger; does nothing when none is attached.
void breakIntoDebugger();
bool debuggerAttached();

// Installs a prompt for the lifetime of the guard (tests).
class ScopedHrCheckPrompt {
public:
    explicit ScopedHrCheckPrompt(kp::Prompt prompt) : old_(setHrCheckPrompt(std::move(prompt))) {}
    ~ScopedHrCheckPrompt() { setHrCheckPrompt(std::move(old_)); }
    ScopedHrCheckPrompt(const ScopedHrCheckPrompt &) = delete;
    ScopedHrCheckPrompt &operator=(const ScopedHrCheckPrompt &) = delete;

private:
    kp::Prompt old_;
};

} // namespace kp::server
