// The flyby canvas tests' and benchmarks' backdrop: a 6000 x 4000 photograph
// size under a dark blue-to-purple diagonal gradient. Each caller adds its
// own stars on top and keeps the result for the whole program.
#pragma once

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

namespace flybyfixture {

constexpr int kW = 6000, kH = 4000;

inline QImage nightGradient()
{
    QImage i(kW, kH, QImage::Format_RGB32);
    QPainter p(&i);
    QLinearGradient g(0, 0, kW, kH);
    g.setColorAt(0, QColor(10, 14, 40));
    g.setColorAt(1, QColor(60, 20, 70));
    p.fillRect(i.rect(), g);
    return i;
}

}  // namespace flybyfixture
