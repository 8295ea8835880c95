// Private to animation/: the parts of the OpenGL flight renderer that need
// no context, kept apart so they can be checked without a display.
#pragma once

#include "animation/flight_scene.h"

#include <QString>

#include <string>
#include <vector>

class QOpenGLFunctions_3_3_Core;

namespace qve::gpuflight {

// The atlas width for a GL_MAX_TEXTURE_SIZE query result (0 or less when
// the query gave nothing).
int atlasWidthFor(int maxTextureSize);

// The reason a context of this version cannot be used, or empty.
QString versionError(int major, int minor);

struct AtlasPlace {
    int x = 0, y = 0;
    bool placed = false;
};

struct AtlasLayout {
    std::vector<AtlasPlace> places; // one per star, in scene order
    int width = 0, height = 1;
    int unfitted = 0;               // stars that found no room below maxHeight
};

// Shelf packing, tallest sprites first. A star without (enough) pixels or
// wider than the atlas gets no place and is not counted as unfitted.
AtlasLayout packStarAtlas(const std::vector<StarPoint>& stars, int atlasWidth, int maxHeight);

// The atlas texels (RGBA floats, rows of layout.width): a sprite pixel's
// channels 0, 1, 2 (channel 0 three times for fewer channels) and its
// alpha, or 1 without alpha; 0 outside the sprites.
std::vector<float> atlasTexels(const std::vector<StarPoint>& stars, const AtlasLayout& layout);

// With a current 3.3 core context: one compiled shader, or 0 with
// "shader: " and the driver's log (up to 2047 characters) in error.
unsigned compileShader(QOpenGLFunctions_3_3_Core* gl, unsigned type, const std::string& source, QString* error);
// A program linked from two compiled shaders, or 0 with prefix + "link: "
// and the driver's log in error ("", "star " and "pass " name the three).
unsigned linkProgram(QOpenGLFunctions_3_3_Core* gl, unsigned vertex, unsigned fragment, const char* prefix,
                     QString* error);

// A star's sprite is usable: a box of at least one pixel and all its values.
bool hasSprite(const StarPoint& star);

} // namespace qve::gpuflight
