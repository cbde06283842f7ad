// A private X server for a test process: Xvfb picks a free display and
// writes its number to a pipe (-displayfd), so tests never share a fixed
// display. Missing Xvfb is told apart from one that fails to start.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace orbasil::testing {

// Starts an X server as a child process, then blocks on a pipe until the child reports its display
// number, which display() returns with a leading colon. The object owns that child: stop() ends
// and reaps it, and the destructor calls stop(). display() is empty until a start() has returned
// Running, and stop() leaves its text in place.
class PrivateXvfb {
public:
    enum class Start { Running, Missing, Failed };

    static bool onPath(const char* program)
    {
        const char* path = std::getenv("PATH");
        std::string dirs = path ? path : "/usr/bin:/bin";
        std::size_t from = 0;
        // For "/usr/bin:/bin" the first pass takes characters 0 to 7 and moves from to 9; the
        // second finds no colon, tries "/bin" and ends.
        while (from <= dirs.size()) {
            const std::size_t to = dirs.find(':', from);
            const std::string dir = dirs.substr(from, to == std::string::npos ? std::string::npos : to - from);
            if (access((dir + "/" + program).c_str(), X_OK) == 0) return true;
            if (to == std::string::npos) break;
            from = to + 1;
        }
        return false;
    }

    // disabledExtension: a server without it (e.g. "MIT-SHM").
    Start start(const char* disabledExtension = nullptr)
    {
        if (!onPath("Xvfb")) return Start::Missing;
        int fds[2];
        if (pipe(fds) != 0) return Start::Failed;
        m_pid = fork();
        if (m_pid < 0) return Start::Failed;
        if (m_pid == 0) {
            close(fds[0]);
            const int quiet = open("/dev/null", O_WRONLY);
            if (quiet >= 0) dup2(quiet, STDERR_FILENO), dup2(quiet, STDOUT_FILENO);
            const std::string fd = std::to_string(fds[1]);
            if (disabledExtension)
                execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                       "-noreset", "-extension", disabledExtension, static_cast<char*>(nullptr));
            else
                execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                       "-noreset", static_cast<char*>(nullptr));
            // Reached only when exec fails. _exit skips the exit handlers and unflushed stdio
            // copied from the test process; the pipe then closes without a number, which start()
            // reports as Failed.
            _exit(127);
        }
        // While the parent held this write end, read could not see end of file from a server that
        // died early, and the loop would wait out its timeout.
        close(fds[1]);
        std::string number;
        for (;;) {
            pollfd p{fds[0], POLLIN, 0};
            // The 20 seconds are allowed for each byte, not for the whole number.
            if (poll(&p, 1, 20000) <= 0) break;
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (number.empty()) {
            stop();
            return Start::Failed;
        }
        m_display = ":" + number;
        return Start::Running;
    }

    void stop()
    {
        // The check also keeps -1 from kill, where it would signal every process it may; resetting
        // m_pid makes a second stop() harmless.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

    ~PrivateXvfb() { stop(); }

    const std::string& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

} // namespace orbasil::testing
