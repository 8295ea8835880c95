#include "app/app_icon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace {

// A dark tile with a few stars and a cyan and red pair joined by a dashed
// line: the two eyes of a stereo view.
const char kIconSvg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">
<rect x="3" y="3" width="58" height="58" rx="12" ry="12" fill="#0b1220"/>
<circle cx="16" cy="15" r="1.3" fill="#cfe8ff"/>
<circle cx="50" cy="18" r="2.2" fill="#ffffff"/>
<circle cx="45" cy="48" r="1.1" fill="#cfe8ff"/>
<circle cx="18" cy="49" r="2.6" fill="#ffffff"/>
<circle cx="53" cy="43" r="1.6" fill="#ffffff"/>
<circle cx="31" cy="20" r="1" fill="#9fc6ef"/>
<line x1="27" y1="34" x2="37" y2="34" stroke="#ffffff" stroke-width="1" stroke-dasharray="1.5 1.5" opacity="0.7"/>
<circle cx="27" cy="34" r="6" fill="#22d3ee" opacity="0.85"/>
<circle cx="37" cy="34" r="6" fill="#f43f5e" opacity="0.85"/>
</svg>)";

}  // namespace

QIcon makeAppIcon() {
    QSvgRenderer renderer(QByteArray::fromRawData(kIconSvg, sizeof(kIconSvg) - 1));
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        if (renderer.isValid()) {
            QPainter painter(&pixmap);
            renderer.render(&painter, QRectF(0, 0, size, size));
        }
        icon.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
    }
    return icon;
}
