// "Star Distance Distribution": a 64-bin chart of the stars' relative
// depths (1 near at the left, 0 far at the right) with the depth map's own
// distribution over it, or of the matched stars' real distances on a linear
// axis from 0 parsecs. Convergence, structure and a named object are
// vertical lines; dragging the first two reports the depth under the
// release point. Depths are 0..1 with -1 for none; distances are parsecs
// with 0 or less for none. The window owns no document data.
#pragma once

#include <QColor>
#include <QRect>
#include <QString>
#include <QWidget>

#include <array>
#include <vector>

class QCheckBox;
class QPainter;
class QLineEdit;
class QPushButton;

class SddWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBins = 64;

    explicit SddWindow(QWidget* parent = nullptr);
    ~SddWindow() override;

    void setData(const std::vector<float>& starDepths, double convergence, double structure,
                 const std::vector<double>& distances, bool realAvailable, double fitSlope, double fitIntercept,
                 double objectDepth, const QString& objectName, double objectDistance);
    void setDepthValues(const std::vector<float>& values);
    void setLookupResult(const QString& text, bool found);
    void setObjectQuery(const QString& text);
    void resetObjectMarker();
    // Back to an empty object box without a lookup result (a new document).
    void clearObjectLookup();

    // Read-outs of the chart as it would paint now.
    bool realMode() const;
    QRect plotRect() const;
    int depthToX(double depth) const;  // the current mode's mapping; -1 off the real axis
    double xToDepth(double x) const;
    QString distanceText(double parsecs) const;
    QString titleText() const;
    int starBin(int i) const { return starBins_[std::size_t(i)]; }
    int starCount() const { return starCount_; }
    int distanceBin(int i) const { return distBins_[std::size_t(i)]; }
    int binnedCount() const { return binnedCount_; }
    int matchedCount() const { return matchedCount_; }
    double axisMaximum() const { return axisMax_; }
    double axisExtension() const { return axisExtension_; }
    double convergence() const { return convergence_; }
    double structure() const { return structure_; }
    int dragLine() const { return dragLine_; }
    struct OffScaleLabel {
        QRect box;
        double distance = 0.0;
    };
    const std::vector<OffScaleLabel>& offScaleLabels() const { return offScale_; }

signals:
    void convergenceChanged(double depth);
    void structureChanged(double depth);
    void updateRequested();
    void objectLookupRequested(QString text);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Marker {
        int x;
        QColor colour;
        QString label;
    };
    int relativeX(double depth) const;
    double relativeDepth(double x) const;
    int realX(double depth) const;
    double realDepth(double x) const;
    double fitDistance(double depth) const;
    int lineNear(int x) const;  // 1 convergence, 2 structure, 0 none
    void drawMarker(QPainter& p, const QRect& P, int x, const QColor& colour, Qt::PenStyle style) const;
    void drawMarkerLabels(QPainter& p, const QRect& P, const std::vector<Marker>& markers) const;
    void drawCountGrid(QPainter& p, const QRect& P, int maximum) const;

    QWidget* chartArea_ = nullptr;
    std::array<int, kBins> starBins_{};
    int starBinMax_ = 0;
    int starCount_ = 0;
    std::vector<float> depthSamples_;
    double convergence_ = -1.0;
    double structure_ = -1.0;
    QCheckBox* convergenceBox_ = nullptr;
    QCheckBox* structureBox_ = nullptr;
    QCheckBox* realBox_ = nullptr;
    QPushButton* unitButton_ = nullptr;
    bool lightYears_ = false;
    std::array<int, kBins> distBins_{};
    int distBinMax_ = 0;
    int binnedCount_ = 0;
    int matchedCount_ = 0;
    double axisMin_ = 0.0;
    double axisMax_ = 0.0;
    double axisExtension_ = 0.0;
    std::vector<OffScaleLabel> offScale_;
    bool realAvailable_ = false;
    double slope_ = 0.0;
    double intercept_ = 0.0;
    double objectDepth_ = -1.0;
    double objectDistance_ = -1.0;
    QString objectName_;
    QString objectBoxTip() const;
    QLineEdit* objectBox_ = nullptr;
    QPushButton* showObjectButton_ = nullptr;
    int dragLine_ = 0;
};
