// The options of a video export: container, 3D layout, output box and frame
// rate, remembered under "export/" and restored the next time. It renders
// and starts nothing; the caller reads the result fields after acceptance.
#pragma once

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QSpinBox;

// The 3D layouts of a video, as the 3D combo's item data.
namespace Stereo3dFormat {
enum : int {
    Mono = 0,
    Anaglyph = 1,
    SideBySideFull = 2,
    SideBySideHalf = 3,
    TopBottom = 4,
};
}  // namespace Stereo3dFormat

// The file-name suffix of a layout ("_anaglyph", "_SBS", ...); empty for 2D.
QString stereo3dSuffix(int format);

class ExportDialog : public QDialog {
    Q_OBJECT
public:
    ExportDialog(bool flyby, int defaultFps, double sourceAspect, QWidget* parent = nullptr);
    ~ExportDialog() override;

    // Valid once accepted.
    int format = 0;  // 0 MP4, 1 animated GIF
    int stereo3d = Stereo3dFormat::Mono;
    int width = 0, height = 0;  // 0 x 0: the image's own size
    int fps = 20;
    bool accepted = false;

    QComboBox* formatCombo() const { return formatBox; }
    QComboBox* stereoCombo() const { return stereoBox; }
    QComboBox* sizeCombo() const { return sizeBox; }
    QSpinBox* widthSpin() const { return widthBox; }
    QSpinBox* heightSpin() const { return heightBox; }
    QCheckBox* keepAspectCheck() const { return keepAspectBox; }
    QSpinBox* fpsSpin() const { return fpsBox; }
    QLabel* hintLabel() const { return hint; }

    // exec(), or the runner a test installed (it sets the controls and
    // presses OK or Cancel); true when accepted.
    bool run();
    static void setRunner(std::function<void(ExportDialog&)> runner);

public slots:
    void onSizeChanged();
    void onAccept();

private:
    void loadSettings();
    void saveSettings() const;
    void lockAspectRatio();
    void onWidthChanged();
    void onHeightChanged();

    double sourceAspect_ = 0.0;
    // A flyby has a frame rate of its own: its export starts at it and
    // leaves the remembered rate (that of parallax motion) alone.
    bool ownRate_ = false;
    double lockedRatio_ = 0.0;
    bool linking_ = false;
    QComboBox* formatBox = nullptr;
    QComboBox* stereoBox = nullptr;
    QComboBox* sizeBox = nullptr;
    QSpinBox* widthBox = nullptr;
    QSpinBox* heightBox = nullptr;
    QCheckBox* keepAspectBox = nullptr;
    QSpinBox* fpsBox = nullptr;
    QLabel* hint = nullptr;
};
