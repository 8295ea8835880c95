// The first thing the program does: an update that a killed or crashed
// applier left half done in the program's own folder is finished or rolled
// back by the applier's own code, under the applier's lock. An applier at
// work holds that lock: the program waits for it (up to kRepairWaitMs, with
// a line on standard error), so it never runs on an installation being
// changed. When the recovery ran, the program starts itself again, once, so
// that what runs is the installation as it now is. What the repair did goes
// to "apply-log.txt" in the update staging root; when it failed, or gave up
// waiting, "apply-result.txt" there (first line "repair") holds why, for
// the window to show.
#pragma once

#include <string>

namespace qvupd {

inline constexpr int kRepairWaitMs = 120000;
// Set for the one start again after a repair, and cleared at once.
inline constexpr const char* kRepairRestartMarker = "QVS_REPAIR_RESTARTED";

enum class RepairStep { GoOn, StartAgain };

// The repair of installDir, logging into stagingRoot (made when there is
// something to log).
RepairStep repairInstallation(const std::string& installDir, const std::string& stagingRoot, int waitMs);

// argv as main received it; returns only when the program goes on as it is.
void repairInstallationAtStart(char** argv, const std::string& stagingRoot);

}  // namespace qvupd
