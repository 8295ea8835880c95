/*
 * Counts the announced file changes and, at the one numbered in the environment, kills the process
 * outright, so no rollback or destructor runs.
 */
#include "updater/pfile_steps.h"

#include <csignal>
#include <cstdlib>

namespace qvapply {

namespace {

long killAtStep()
{
    const char* text = std::getenv("QVUPD_KILL_AT_STEP");
    if (!text || !*text) return 0;
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    return end && *end == '\0' && n > 0 ? n : 0;
}

}  // namespace

void beforeFileChange()
{
    static const long target = killAtStep();
    static long count = 0;
    // With 3, two calls return and the third dies before its change; with 0 nothing is counted.
    if (target > 0 && ++count == target) std::raise(SIGKILL);
}

}  // namespace qvapply
