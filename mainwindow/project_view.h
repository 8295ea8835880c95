// Which view a loaded project opens in. Projects name it in the manifest
// ("preview.view", 0..5); older files carry only a depth-map switch
// ("preview.depthMap") or only the parameter text's output mode.
#pragma once

#include "files/project_file.h"

// An OutputMode value; out-of-range or unreadable views give anaglyph.
int restoredProjectView(const ProjectData& record);
