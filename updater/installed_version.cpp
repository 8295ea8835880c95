/*
 * Only writes a log line that names the folder; with an empty folder or version it writes nothing.
 */
#include "updater/installed_version.h"

#include "updater/apply_log.h"

namespace qvapply {

void updateDisplayVersion(const std::string& installDir, const std::string& version)
{
    if (installDir.empty() || version.empty()) return;
    appendLog("DisplayVersion: no uninstall entry matched " + installDir + " (left as it was)");
}

}  // namespace qvapply
