// The entry of QuarvelUpdater: its command line, the write test, the wait
// for the program to end, the apply, the relaunch and the exit code. Texts
// as in updater/plan_reader.h.
//
// Exit codes: 0 applied; 1 not applied: refused before any file changed,
// rolled back, or an earlier interrupted apply's journal could not be read
// or finished (the result file says which); 2 no plan argument; 3 the plan is unreadable, invalid or not backed
// by the signed manifest (no log is written); 4 the program was still
// running after 60 s (nothing touched); 5 the installation folder is not
// writable (nothing touched; this system has no elevation); 6 another
// applier holds the installation's lock (nothing touched, not relaunched).
// On 1, 3 and 5 the program named by "--relaunch" is started again, and on
// 1, 3, 4 and 5 "apply-result.txt" beside the plan holds the code and why
// (updater/apply_log.h).
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace qvapply {

struct UpdaterArguments {
    std::string planPath;
    pid_t waitPid = 0;
    std::string relaunchTarget;
    bool elevated = false;  // "--elevated": skip the write test
};

// Word 0 is the program. False when there is no plan argument.
bool parseUpdaterArguments(const std::vector<std::string>& words, UpdaterArguments* out);

// Decimal after optional blanks and one sign, up to the first other
// character; no digits give 0.
long long leadingInteger(const std::string& text);

enum class WaitResult { Ended, StillRunning };
// Waits up to timeoutMs for pid to end. A pid that names no process, or a
// process running another program than expectedExe (when given), has ended.
WaitResult waitForProgramEnd(pid_t pid, const std::string& expectedExe, int timeoutMs);

int runUpdater(const std::vector<std::string>& words);

}  // namespace qvapply
