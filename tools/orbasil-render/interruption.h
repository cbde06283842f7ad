// Ending the tool cleanly on INT, TERM, HUP, QUIT and PIPE: the first such
// signal asks every job to stop at its next check and leave through its
// destructors, so that temporaries are removed; the second ends the tool at
// once after removing the registered temporaries. Handlers are installed
// without SA_RESTART, so a blocking read or write returns with EINTR.
#pragma once

#include <signal.h>

#include <string>

namespace orbasil_render {

void installInterruptionHandlers();

// The signal that asked the tool to stop, or 0.
int stopSignal() noexcept;

// Exit status for a stop by signal: 128 + its number.
int interruptedStatus(int signal) noexcept;
std::string interruptedMessage(int signal);

// Throws the "interrupted" ToolError when a stop was asked for.
void throwIfStopped();

// Reads a whole (small) file, so that a stop ends a wait on a FIFO or a
// stalled pipe; throws "cannot read WHAT PATH: ..." on failure.
std::string readWholeFile(const std::string& path, const std::string& what);

// Holds the stop signals back while it lives: for a step that must not be
// cut in half, such as rewriting a hard-linked file in place.
class DeferredStops {
public:
    DeferredStops() noexcept;
    ~DeferredStops();
    DeferredStops(const DeferredStops&) = delete;
    DeferredStops& operator=(const DeferredStops&) = delete;

private:
    sigset_t m_old;
};

// Temporaries the second signal removes before the tool ends; at most a
// few at a time. Paths longer than the slots hold are not registered.
void registerTemporary(const std::string& path) noexcept;
void unregisterTemporary(const std::string& path) noexcept;

} // namespace orbasil_render
