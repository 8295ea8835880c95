/*
 * Measures a depth profile once and shows the result as a line of text above a painted curve. The
 * constructor copies the samples, works out minimum, maximum and mean in one pass, then builds the
 * label and the plot from them. The plot holds a pointer to the dialog's copy and reads it at each
 * repaint, so the dialog must keep that vector in place. Nothing is recomputed later, so a new
 * measurement needs a new dialog.
 */
#include "editors/depth_ruler_dialog.h"

#include "app/theme_manager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

DepthRulerDialog::DepthRulerDialog(const std::vector<float>& profile, double lengthPixels,
                                   QWidget* parent)
    : QDialog(parent), profile_(profile), length_(lengthPixels) {
    setWindowTitle(tr("Depth cross-section"));

    // Summed in double, so that a long profile of floats does not lose precision in the mean.
    double sum = 0.0;
    for (float v : profile_) {
        if (v < minimum_) minimum_ = v;
        if (v > maximum_) maximum_ = v;
        sum += v;
    }
    mean_ = profile_.empty() ? 0.0 : sum / double(profile_.size());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 6);
    statistics_ = new QLabel(statisticsText(), this);
    layout->addWidget(statistics_);
    // The plot is given the address of the member, not of the parameter, which may be gone by the
    // time of the first paint.
    plot_ = new PlotWidget(&profile_, this);
    plot_->setMinimumSize(500, 300);
    layout->addWidget(plot_, 100);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* close = new QPushButton(tr("Close"), this);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close);
    layout->addLayout(buttons);
}

QString DepthRulerDialog::statisticsText() const {
    return QString::asprintf(
        "Length %.0f px   -   depth  min %.3f   max %.3f   mean %.3f   (0 = far, 1 = near)", length_,
        minimum_, maximum_, mean_);
}

DepthRulerDialog::PlotWidget::PlotWidget(const std::vector<float>* profile, QWidget* parent)
    : QWidget(parent), profile_(profile) {}

void DepthRulerDialog::PlotWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const bool dark = ThemeManager::instance()->isDark();
    p.fillRect(rect(), dark ? QColor(20, 20, 32) : QColor(244, 246, 249));

    const int left = 46;
    const int top = 14;
    // The lower limits are left + 1 and top + 1, so a tiny widget still has a plot area of at
    // least one pixel each way.
    const int right = std::max(width() - 14, 47);
    const int bottom = std::max(height() - 30, 15);
    const int plotW = right - left;
    const int plotH = bottom - top;
    auto yOf = [&](double v) {
        // Written so that NaN lands on the far line instead of an undefined cast.
        const double c = v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0;
        // Adding 0.5 rounds to the nearest pixel. At a height of 300, bottom is 270 and plotH 256,
        // so depth 0.25 lands at 270 - 64 = 206.
        return bottom - int(c * plotH + 0.5);
    };

    const QColor textColor(144, 152, 168);
    for (double v : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        const int y = yOf(v);
        p.setPen(QColor(44, 44, 58));
        p.drawLine(left, y, right, y);
        p.setPen(textColor);
        p.drawText(QRect(0, y - 8, 40, 16), Qt::AlignRight | Qt::AlignVCenter,
                   QString::asprintf("%.2f", v));
    }

    p.setPen(QColor(112, 120, 136));
    p.drawLine(left, top, left, bottom);
    p.drawLine(left, bottom, right, bottom);

    const std::vector<float>& samples = *profile_;
    const std::size_t n = samples.size();
    // One sample has no extent along the line, and n - 1 would make xOf divide by zero.
    if (n >= 2) {
        auto xOf = [&](std::size_t i) { return int(double(i) / double(n - 1) * plotW + 0.5) + left; };
        p.setPen(QColor(48, 224, 255, 48));
        for (std::size_t i = 0; i < n; ++i) {
            const int y = yOf(samples[i]);
            // Samples on the far line have no height to fill, so they are skipped and the axis
            // stays clear.
            if (y < bottom) p.drawLine(xOf(i), bottom - 1, xOf(i), y);
        }
        // The curve is drawn after the translucent fill, so it stays sharp on top of it.
        p.setPen(QPen(QColor(48, 224, 255), 2, Qt::SolidLine, Qt::SquareCap, Qt::RoundJoin));
        for (std::size_t i = 0; i + 1 < n; ++i)
            p.drawLine(xOf(i), yOf(samples[i]), xOf(i + 1), yOf(samples[i + 1]));
    }

    p.setPen(QColor(111, 143, 127));
    p.drawText(QRect(50, 15, plotW - 8, 16), Qt::AlignLeft | Qt::AlignTop, tr("near (1)"));
    p.drawText(QRect(50, bottom - 17, plotW - 8, 16), Qt::AlignLeft | Qt::AlignBottom, tr("far (0)"));
    p.setPen(textColor);
    p.drawText(QRect(left, bottom + 8, plotW, 16), Qt::AlignHCenter | Qt::AlignTop,
               tr("Distance along line"));
}
