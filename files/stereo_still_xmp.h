// VR180 XMP for side-by-side stereo stills: one packet describing each eye
// (half the image's width) as 180 degrees of an equirectangular panorama
// twice that wide, in left-right stereo, inserted into a JPEG as an APP1
// segment after the JFIF APP0, or into a PNG as an iTXt chunk after IHDR.
// The file is read whole and replaced through a temporary and one rename;
// on false it is as it was. Width and height are the whole saved image's.
// Paths are UTF-8 byte strings; error, when given, gets a short reason.
#pragma once

#include <string>

std::string buildVr180Xmp(int width, int height);

bool injectJpegXmp(const std::string& path, int width, int height, std::string* error = nullptr);

bool injectPngXmp(const std::string& path, int width, int height, std::string* error = nullptr);
