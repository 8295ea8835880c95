// Square icon tool buttons with a bevelled look that follows the theme. The
// icons are SVG texts drawn for light backgrounds; in dark mode a few known
// colours are swapped for lighter ones. A window keeps its buttons in a
// vector and calls themeToolButtons after building them and on every theme
// change.
#pragma once

#include <QPixmap>
#include <QString>

#include <vector>

class QAction;
class QMenu;
class QToolButton;
class QWidget;

struct ThemedToolButton {
    QAction* action = nullptr;  // receives the same icon; may be null
    int iconSize = 0;
    const char* svg = nullptr;  // a static string of the program
    QToolButton* button = nullptr;
};

// The SVG text with the dark-mode colour swaps applied (exact bytes).
QByteArray tintSvgForDark(const QByteArray& svg);
QPixmap toolIconPixmap(const char* svg, int size, bool dark);
QString toolButtonStyle(bool dark);

QToolButton* toolButton(QWidget* parent, const char* svg, int size, const QString& tooltip,
                        bool checkable, std::vector<ThemedToolButton>& buttons,
                        QAction* action = nullptr);
QToolButton* toolButtonDropArrow(QWidget* parent, int height, const QString& tooltip,
                                 std::vector<ThemedToolButton>& buttons, QMenu* menu = nullptr);
QWidget* toolButtonPair(QWidget* parent, QWidget* first, QWidget* second);
void themeToolButtons(std::vector<ThemedToolButton>& buttons);
