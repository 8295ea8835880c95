// The depth editor's "Depth cross-section" window: the depth sampled along
// a line (0 = far, 1 = near, from the line's start to its end), its length
// in pixels, one line of statistics and a plot of the profile. A
// measurement display only: nothing here changes the depth.
#pragma once

#include <QDialog>
#include <QWidget>

#include <vector>

class QLabel;

class DepthRulerDialog : public QDialog {
    Q_OBJECT
public:
    // Draws the dialog's own copy of the profile.
    class PlotWidget : public QWidget {
    public:
        PlotWidget(const std::vector<float>* profile, QWidget* parent);

    protected:
        void paintEvent(QPaintEvent* event) override;

    private:
        const std::vector<float>* profile_;
    };

    DepthRulerDialog(const std::vector<float>& profile, double lengthPixels, QWidget* parent = nullptr);

    // Minimum starts at 1 and maximum at 0, so an empty profile reads 1 and
    // 0; the mean of no samples is 0.
    double minimum() const { return minimum_; }
    double maximum() const { return maximum_; }
    double mean() const { return mean_; }
    QString statisticsText() const;
    PlotWidget* plot() const { return plot_; }

private:
    std::vector<float> profile_;
    double length_ = 0.0;
    double minimum_ = 1.0;
    double maximum_ = 0.0;
    double mean_ = 0.0;
    QLabel* statistics_ = nullptr;
    PlotWidget* plot_ = nullptr;
};
