// The applier's file-changing calls (every create, write, link, rename,
// unlink and folder creation below the installation folder, and every
// journal line) each pass through beforeFileChange first. It exists for the
// tests that stop the applier at every such step: when the environment
// variable QVUPD_KILL_AT_STEP holds a number N > 0, the process kills itself
// with SIGKILL right before its Nth call (counted from 1 over the whole run).
// Unset, empty or not a positive number: no effect. The variable only lets
// whoever starts the applier end it, which they can do anyway.
#pragma once

namespace qvapply {

void beforeFileChange();

}  // namespace qvapply
