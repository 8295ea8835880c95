// The first thing the program does: an update that a killed or crashed
// applier left half done in the program's own folder is finished or rolled
// back by the applier's own code, under the applier's lock (an applier at
// work keeps it; then nothing is done). When the recovery ran, the program
// starts itself again, so that what runs is the installation as it now is.
#pragma once

namespace qvupd {

// argv as main received it; returns only when the program goes on as it is.
void repairInstallationAtStart(char** argv);

}  // namespace qvupd
