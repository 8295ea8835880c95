// 3D flight paths: scripts whose first path_start line says mode=3d. Texts
// are UTF-8; keywords are compared without regard to case, like the rest of
// the flyby language.
#pragma once

#include <string>

namespace qve {

// True when the first line that begins with "path_start" (leading blanks
// aside) also holds "mode=3d"; lines before it are skipped whatever they
// hold. Routes a script to the 3D flight reader or to the flyby compiler.
bool isFlight3DScript(const std::string& text);

} // namespace qve
