// The one window for program-wide preferences. Every control writes its
// setting the moment it changes; each file setting shows a status line
// telling which file is really used and whether it works.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QScrollArea;
class QLabel;
class QPushButton;
class QSpinBox;

class PreferencesDialog : public QDialog {
    Q_OBJECT
public:
    explicit PreferencesDialog(QWidget* parent = nullptr);
    ~PreferencesDialog() override;
    // The height the sections need at the window's width, no more than the
    // screen.
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;

signals:
    void aiModelChanged();
    void catalogChanged();
    void aiDepthModelChanged();
    void solveCatalogChanged();
    void toolbarGroupsChanged();

public slots:
    void onModeChanged(int index);
    void pickAccent();
    void pickSectionTitleColor();
    void restoreDefaults();
    void pickFfmpeg();
    void clearFfmpeg();
    void pickAiModel();
    void clearAiModel();
    void pickWorkFolder();
    void clearWorkFolder();
    void pickAiDepthModel();
    void clearAiDepthModel();
    void pickGaiaCatalog();
    void clearGaiaCatalog();
    void pickSolveCatalog();
    void clearSolveCatalog();

private:
    void refreshAccentButton();
    void refreshSectionTitleButton();
    void refreshFfmpegStatus();
    void refreshAiModelStatus();
    void refreshAiDepthModelStatus();
    void refreshGaiaStatus();
    void refreshSolveStatus();
    void refreshWorkFolderStatus();
    // Height the wrapped status texts need at the current width (no more
    // than the screen); with growOnly the window never shrinks.
    void fitHeight(bool growOnly);

    QScrollArea* scroll_ = nullptr;
    bool sizedOnce_ = false;
    QComboBox* modeCombo_ = nullptr;
    QPushButton* accentButton_ = nullptr;
    QPushButton* sectionTitleButton_ = nullptr;
    QCheckBox* unitsBox_ = nullptr;
    QSpinBox* cacheSpin_ = nullptr;
    QSpinBox* pointsAheadSpin_ = nullptr;
    QCheckBox* playToEndBox_ = nullptr;
    QCheckBox* trueColorBox_ = nullptr;
    QLabel* ffmpegStatus_ = nullptr;
    QPushButton* ffmpegAutoButton_ = nullptr;
    QLabel* aiModelStatus_ = nullptr;
    QPushButton* aiModelDefaultButton_ = nullptr;
    QLabel* aiDepthStatus_ = nullptr;
    QPushButton* aiDepthDefaultButton_ = nullptr;
    QLabel* gaiaStatus_ = nullptr;
    QPushButton* gaiaDefaultButton_ = nullptr;
    QLabel* solveStatus_ = nullptr;
    QLabel* workFolderStatus_ = nullptr;
    QPushButton* workFolderClearButton_ = nullptr;
    QPushButton* solveDefaultButton_ = nullptr;
    QCheckBox* toolbarBoxes_[6] = {};
};
