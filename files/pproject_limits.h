// Private to files/: the 32-bit section limit of the project container.
#pragma once

#include <QString>

// Empty when a section of size bytes fits a 32-bit length field, else the
// message naming it by what ("Image 'x'", "The depth model").
QString projectSectionLimitError(const QString& what, qint64 size);
