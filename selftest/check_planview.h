// The depth view check: an off-screen FlybyPlanView runs its framing,
// zoom and drag self-test; quiet unless something failed. With
// QV_PLANVIEW_PNG set its picture is saved there, and a picture that
// cannot be saved turns a pass into exit code 2.
#pragma once

int runPlanViewCheck();
