// The ease curves shared by the flyby language and the 3D flights: t in
// [0, 1] (clamped) mapped to [0, 1]; 0 linear, 1 in, 2 out, 3 inout, any
// other value linear (the FlybyEase numbering).
#pragma once

namespace qve {

double easeCurve(int ease, double t);

} // namespace qve
