// The apply log "apply-log.txt" in the staging folder: one message a line,
// CR LF line ends, appended and never truncated, opened and closed for every
// message. Until setLogPath names it, every message goes nowhere.
#pragma once

#include <string>

namespace qvapply {

void setLogPath(const std::string& path);
const std::string& logPath();
void appendLog(const std::string& text);

}  // namespace qvapply
