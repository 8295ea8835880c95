// The apply log "apply-log.txt" in the staging folder: one message a line,
// CR LF line ends, appended and never truncated, opened and closed for every
// message. Until setLogPath names it, every message goes nowhere. Beside it
// "apply-result.txt" tells the program, at its next start, why an update was
// not installed: a first line (the applier's exit code, or "repair" for the
// program's own start-up repair), then the reason.
#pragma once

#include <string>

namespace qvapply {

inline constexpr const char* kLogName = "apply-log.txt";
inline constexpr const char* kResultName = "apply-result.txt";

void setLogPath(const std::string& path);
const std::string& logPath();
// A log that is not a regular file (a FIFO, a folder) is never waited on:
// the message then goes to standard error, and the first such refusal says
// why there.
void appendLog(const std::string& text);

// The last messages logged (at most kRecentLogLines, oldest first, one a
// line), for a caller that shows them; forgetRecentLog starts afresh.
inline constexpr int kRecentLogLines = 8;
std::string recentLog();
void forgetRecentLog();

// Writes "apply-result.txt" in the folder: firstLine, then reason, each
// ended by LF. A link or anything but a regular file there is left as it
// is, and said so in the log. False when it could not be written.
bool writeResult(const std::string& folder, const std::string& firstLine, const std::string& reason);

}  // namespace qvapply
