// What an XISF file's header declares for its image, read without decoding
// anything: signature, then the Image element's geometry, sample format,
// colour space, compression and checksum attributes and its subblocks.
// Labels are padded so every value starts in the 24th column. Qt Core only.
#pragma once

#include <QString>

class QIODevice;

// Reads from the device's current position (the start of the file). A
// header length outside 1 .. 2^26 - 1, or a header without an Image
// element, ends the text after the signature line.
QString describeXisfHeader(QIODevice& file);
