#include "online/installation_repair.h"

#include "updater/install_lock.h"
#include "updater/update_paths.h"

#include <climits>
#include <cstdio>
#include <string>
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
    // The file now under the program's name, not the running one, which the
    // recovery may have replaced (then /proc/self/exe names the old inode).
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return;
    std::string exe(buffer, std::size_t(n));
    const std::string deleted = " (deleted)";
    if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
        exe.resize(exe.size() - deleted.size());
    ::execv(exe.c_str(), argv);
    // Could not start again: go on as the program that is running.
}

}  // namespace qvupd
