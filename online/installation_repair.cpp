#include "online/installation_repair.h"

#include "updater/install_lock.h"
#include "updater/update_paths.h"

#include <cstdio>
#include <unistd.h>

namespace qvupd {

void repairInstallationAtStart(char** argv)
{
    const std::string folder = qvapply::ownProgramFolder();
    if (folder.empty()) return;
    switch (qvapply::recoverBeforeStart(folder)) {
    case qvapply::StartRecovery::NothingToDo:
    case qvapply::StartRecovery::Busy: return;
    case qvapply::StartRecovery::Failed:
        std::fprintf(stderr, "An interrupted update in %s could not be finished or undone; the apply log in the "
                             "update staging folder says more.\n",
                     folder.c_str());
        return;
    case qvapply::StartRecovery::Finished: break;
    }
    std::fprintf(stderr, "An interrupted update in %s was completed or undone; starting again.\n", folder.c_str());
    std::fflush(stderr);
    ::execv("/proc/self/exe", argv);
    // Could not start again: go on as the program that is running.
}

}  // namespace qvupd
