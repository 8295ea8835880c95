/*
 * Creates icon buttons in two steps. toolButton and toolButtonDropArrow build a button and append
 * a record of it to the caller's vector; themeToolButtons later walks the vector, renders each SVG
 * for the current theme and sets icon and stylesheet. Until that pass runs a button has no
 * rendered icon. The records hold plain pointers, so a button or action must outlive the use of
 * its record or have its pointer cleared there.
 */
#include "app/tool_buttons.h"

#include "app/theme_manager.h"

#include <QAction>
#include <QHBoxLayout>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QSvgRenderer>
#include <QToolButton>

namespace {

const char kDropArrowSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 80 80'>"
    "<path d='M8 25 L40 59 L72 25 Z' fill='#1F2937'/></svg>";

} // namespace

QByteArray tintSvgForDark(const QByteArray& svg) {
    static const char* const swaps[][2] = {
        {"#1F2937", "#c9ccd2"}, {"#303030", "#c9ccd2"}, {"#0B1622", "#ffffff"},
        {"#5A2D0C", "#d9a877"}, {"#534AB7", "#8981e6"}, {"#7F77DD", "#a7a0f0"},
    };
    QByteArray out = svg;
    // The swaps run one after another over the same text. No replacement colour is also a source
    // colour, which keeps one swap from altering the result of another.
    for (const auto& s : swaps) out.replace(s[0], s[1]);
    return out;
}

QPixmap toolIconPixmap(const char* svg, int size, bool dark) {
    // A null svg becomes an empty document, and the result is a fully transparent pixmap.
    QByteArray text(svg ? svg : "");
    if (dark) text = tintSvgForDark(text);
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(text);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}

QString toolButtonStyle(bool dark) {
    if (dark)
        return "QToolButton{background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 #43464c,"
               "stop:1 #303338);border:2px solid #23262b;border-top-color:#565a60;"
               "border-left-color:#4a4e54;border-radius:3px;padding:2px;}"
               "QToolButton:pressed,QToolButton:checked{background:qlineargradient(x1:0,y1:0,"
               "x2:0,y2:1,stop:0 #2a2c30,stop:1 #3a3d42);border-top-color:#23262b;"
               "border-left-color:#23262b;border-bottom-color:#565a60;"
               "border-right-color:#4a4e54;}"
               "QToolButton:hover:!pressed:!checked{background:qlineargradient(x1:0,y1:0,"
               "x2:0,y2:1,stop:0 #4c5057,stop:1 #383b40);border-top-color:#63676e;}"
               "QToolButton:disabled{background:qlineargradient(x1:0,y1:0,x2:0,y2:1,"
               "stop:0 #34363b,stop:1 #2c2e32);border:2px solid #26282c;color:#6a6f75;}";
    // Pressed and checked buttons reverse the gradient, #ebebec to #d4d4d6 becoming #d4d4d6 to
    // #ebebec, and exchange the light and dark edges, so they look sunk. The hover rule excludes
    // both states and cannot undo this.
    return "QToolButton{background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 #ebebec,"
           "stop:1 #d4d4d6);border:2px solid #a0a0a2;border-top-color:#f2f2f3;"
           "border-left-color:#ebebec;border-radius:3px;padding:2px;}"
           "QToolButton:pressed,QToolButton:checked{background:qlineargradient(x1:0,y1:0,"
           "x2:0,y2:1,stop:0 #d4d4d6,stop:1 #ebebec);border-top-color:#a0a0a2;"
           "border-left-color:#a0a0a2;border-bottom-color:#f2f2f3;"
           "border-right-color:#ebebec;}"
           "QToolButton:hover:!pressed:!checked{background:qlineargradient(x1:0,y1:0,"
           "x2:0,y2:1,stop:0 #f2f2f3,stop:1 #dcdcde);border-top-color:#f8f8f8;}"
           "QToolButton:disabled{background:qlineargradient(x1:0,y1:0,x2:0,y2:1,"
           "stop:0 #e8e8e9,stop:1 #d8d8da);border:2px solid #c0c0c2;"
           "border-top-color:#f0f0f1;border-left-color:#e8e8e9;color:#a0a0a2;}";
}

QToolButton* toolButton(QWidget* parent, const char* svg, int size, const QString& tooltip,
                        bool checkable, std::vector<ThemedToolButton>& buttons,
                        QAction* action) {
    auto* button = new QToolButton(parent);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedSize(size, size);
    button->setIconSize(QSize(size - 6, size - 6));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The default action would carry its own checkable state over the ask.
    if (action) button->setDefaultAction(action);
    button->setCheckable(checkable);
    button->setToolTip(tooltip);
    // For size 32 the icon is 26 pixels, and recording the same number makes the pixmap fit
    // without scaling. The svg pointer is kept, not copied.
    buttons.push_back({action, size - 6, svg, button});
    return button;
}

QToolButton* toolButtonDropArrow(QWidget* parent, int height, const QString& tooltip,
                                 std::vector<ThemedToolButton>& buttons, QMenu* menu) {
    auto* button = new QToolButton(parent);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedSize(20, height);
    button->setIconSize(QSize(12, 12));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setToolTip(tooltip);
    buttons.push_back({nullptr, 12, kDropArrowSvg, button});
    if (menu) {
        // menu is the context object, so Qt drops the connection when either the menu or the
        // button is destroyed, and the captured pointers are not used afterwards. The popup opens
        // at the button's lower left corner.
        QObject::connect(button, &QToolButton::clicked, menu, [button, menu] {
            menu->popup(button->mapToGlobal(QPoint(0, button->height())));
        });
    }
    return button;
}

QWidget* toolButtonPair(QWidget* parent, QWidget* first, QWidget* second) {
    auto* pair = new QWidget(parent);
    auto* layout = new QHBoxLayout(pair);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The layout makes pair the parent of both widgets, so they are deleted with it.
    layout->addWidget(first);
    layout->addWidget(second);
    return pair;
}

void themeToolButtons(std::vector<ThemedToolButton>& buttons) {
    // isDark has to reflect the new theme already, as it does when themeChanged is emitted.
    const bool dark = ThemeManager::instance()->isDark();
    const QString style = toolButtonStyle(dark);
    for (ThemedToolButton& b : buttons) {
        // A record without a button is skipped whole, including its action.
        if (!b.button) continue;
        const QIcon icon(toolIconPixmap(b.svg, b.iconSize, dark));
        b.button->setIcon(icon);
        b.button->setStyleSheet(style);
        if (b.action) b.action->setIcon(icon);
    }
}
