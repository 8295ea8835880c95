// The program's window icon, drawn from one built-in SVG.
#pragma once

#include <QIcon>

// The drawing rendered at 16, 24, 32, 48, 64, 128 and 256 pixels (Normal,
// Off). A drawing that does not parse gives transparent pictures.
QIcon makeAppIcon();
