/*
 * Turns stop signals into an orderly end. The handler stores the first signal in gStop, which
 * throwIfStopped() and readWholeFile() check from ordinary code and turn into a ToolError; a
 * second signal unlinks the paths held in gTemporaries and leaves by _exit. Ordinary code changes
 * those slots only under DeferredStops, which blocks the same signals the handler is installed
 * for. None of this takes effect until installInterruptionHandlers() has run.
 */
#include "interruption.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "tool_error.h"

namespace orbasil_render {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
constexpr int kSlots = 4;
constexpr std::size_t kSlotBytes = 4096;

volatile std::sig_atomic_t gStop = 0;
// A slot is in use when its first byte is not 0; written only with all
// stop signals blocked, so the handler never sees half a path.
char gTemporaries[kSlots][kSlotBytes];

void onStop(int signal)
{
    if (gStop == 0) {
        gStop = signal;
        return;
    }
    const int saved = errno;
    for (auto& slot : gTemporaries)
        if (slot[0]) unlink(slot);
    errno = saved;
    _exit(128 + signal);
}

} // namespace

DeferredStops::DeferredStops() noexcept
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : kStopSignals) sigaddset(&set, s);
    // A signal that arrives meanwhile stays pending and is delivered once the destructor restores
    // the old mask. As each object saves the mask it found, scopes may nest.
    sigprocmask(SIG_BLOCK, &set, &m_old);
}

DeferredStops::~DeferredStops() { sigprocmask(SIG_SETMASK, &m_old, nullptr); }

void installInterruptionHandlers()
{
    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    for (int s : kStopSignals) sigaddset(&action.sa_mask, s);
    action.sa_flags = 0; // no SA_RESTART: blocking calls return EINTR
    for (int s : kStopSignals) sigaction(s, &action, nullptr);
    // A file grown past the size limit fails its write instead of killing
    // the tool with its temporary in place.
    std::signal(SIGXFSZ, SIG_IGN);
}

int stopSignal() noexcept { return gStop; }

int interruptedStatus(int signal) noexcept { return 128 + signal; }

std::string interruptedMessage(int signal)
{
    // Gives "INT" for SIGINT, hence "interrupted by SIGINT"; it is null for an unknown number,
    // which is then printed itself.
    const char* name = sigabbrev_np(signal);
    return std::string("interrupted by SIG") + (name ? name : std::to_string(signal).c_str());
}

void throwIfStopped()
{
    if (const int s = gStop) throw ToolError(interruptedMessage(s), interruptedStatus(s));
}

std::string readWholeFile(const std::string& path, const std::string& what)
{
    int fd = -1;
    // Closes the descriptor, then returns the error for the caller to throw, unless a stop was
    // asked for: then throwIfStopped() throws from in here and the read error is dropped.
    const auto failed = [&](int why) {
        if (fd >= 0) close(fd);
        throwIfStopped();
        return ToolError("cannot read " + what + " " + path + ": " + std::strerror(why));
    };
    while ((fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)) < 0)
        if (errno != EINTR || gStop) throw failed(errno);
    std::string text;
    char buffer[1 << 14];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR && !gStop) continue;
        if (n < 0) throw failed(errno);
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
}

void registerTemporary(const std::string& path) noexcept
{
    // The terminator needs a byte too, so the longest path that fits has 4095.
    if (path.empty() || path.size() >= kSlotBytes) return;
    DeferredStops deferred;
    for (auto& slot : gTemporaries)
        if (!slot[0]) {
            std::memcpy(slot, path.c_str(), path.size() + 1);
            return;
        }
}

void unregisterTemporary(const std::string& path) noexcept
{
    DeferredStops deferred;
    for (auto& slot : gTemporaries)
        if (slot[0] && path == slot) slot[0] = '\0';
}

} // namespace orbasil_render
