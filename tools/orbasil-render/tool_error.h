// The one error type of the render tool: a message for a single line on
// stderr and the exit status it stands for.
#pragma once

#include <stdexcept>
#include <string>

namespace orbasil_render {

enum ExitStatus : int { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string& message, int status = kExitFailure)
        : std::runtime_error(message), m_status(status)
    {
    }
    int status() const noexcept { return m_status; }

private:
    int m_status;
};

// A mistake in what the user asked for (exit status 2).
inline ToolError usageError(const std::string& message) { return ToolError(message, kExitUsage); }

} // namespace orbasil_render
