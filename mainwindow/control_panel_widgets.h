// The controls of the main window's left pane that other code reads or
// changes, one pointer each, null until the panel is built. Controls that
// belong to groups built elsewhere stay null until their builder fills them;
// everything that walks these pointers skips a null one.
#pragma once

#include <QColor>

#include <array>

// Forward declarations are enough because the structs below hold only pointers to these classes. A
// source file that calls a method of a control, or passes it on as a QWidget*, has to include that
// control's header itself. QColor and std::array are held by value, so their headers are included
// above.
class AnaglyphGlasses;
class CollapsibleGroupBox;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QWidget;

// One entry row of the colour-depth group: its switch, colour swatch and
// the Range and Depth sliders, and the colour the row stands for.
struct ColorDepthRowWidgets {
    // A null switch means the row has not been built, which is not the same as a built row whose
    // box is unchecked, so test the pointer before asking isChecked().
    QCheckBox* enabled = nullptr;
    QWidget* swatch = nullptr;
    QSlider* range = nullptr;
    QSlider* depth = nullptr;
    QLineEdit* rangeEdit = nullptr;
    QLineEdit* depthEdit = nullptr;
    // Kept by value and not read back from the swatch. A default QColor is invalid, so isValid()
    // tells a row without a colour from a black one.
    QColor color;
};

// Plain pointers that own nothing: a Qt widget is deleted by its parent, and that deletion does
// not null the pointer here. A copy of the struct points at the same controls. If the panel is
// torn down, assign a fresh ControlPanelWidgets{} before anything walks the pointers again,
// because a null test cannot recognise a deleted widget.
struct ControlPanelWidgets {
    QTabWidget* tabs = nullptr;

    // Stars tab.
    QCheckBox* starSeparation = nullptr;
    CollapsibleGroupBox* starDetectionSection = nullptr;
    // A QSlider carries whole numbers only. A fractional setting needs a scale shared by the code
    // that fills the slider and the code that reads it, and this struct does not hold that scale.
    QSlider* threshold = nullptr;
    QSlider* minBrightness = nullptr;
    QLineEdit* minBrightnessEdit = nullptr;
    QSlider* maxStarRadius = nullptr;
    QSlider* companionWipe = nullptr;
    QCheckBox* clusterSplit = nullptr;
    QSlider* backgroundScale = nullptr;
    CollapsibleGroupBox* starDepthSection = nullptr;
    QCheckBox* aiStarSeparation = nullptr;
    QComboBox* starDepthModel = nullptr;
    QSlider* starPlane = nullptr;
    QSlider* starSpread = nullptr;
    QSlider* starFloatation = nullptr;
    QSlider* foregroundPop = nullptr;
    QSlider* starOcclusion = nullptr;
    QSlider* maxStars = nullptr;
    QLineEdit* maxStarsEdit = nullptr;
    // Typed QGroupBox where the sections around it are CollapsibleGroupBox, so anything only the
    // latter offers cannot be called through this pointer.
    QGroupBox* realDepthGroup = nullptr;
    QComboBox* unmatchedStars = nullptr;
    // A bare QWidget is enough to show, hide or enable a whole row at once, since Qt passes these
    // states on to child widgets.
    QWidget* keepRow = nullptr;
    QCheckBox* keep = nullptr;
    QComboBox* keepPick = nullptr;
    QDoubleSpinBox* keepAmount = nullptr;
    QComboBox* keepUnit = nullptr;
    QComboBox* distanceScale = nullptr;
    QSlider* depthExaggeration = nullptr;
    QLabel* catalogDepthStatus = nullptr;
    QPushButton* locateInSky = nullptr;
    CollapsibleGroupBox* starProfilingSection = nullptr;
    QSlider* starGlow = nullptr;
    QSlider* starSoftness = nullptr;
    QLineEdit* starGlowEdit = nullptr;
    QLineEdit* starSoftnessEdit = nullptr;
    QPushButton* starProfilingDefaults = nullptr;
    QPushButton* starProfilingOk = nullptr;
    QPushButton* starProfilingCancel = nullptr;
    CollapsibleGroupBox* syntheticSection = nullptr;
    QSlider* limitMagnitude = nullptr;
    QSlider* starBrightness = nullptr;
    QSlider* starSize = nullptr;
    QSlider* faintBoost = nullptr;
    QLabel* syntheticStatus = nullptr;

    // Depth tab.
    CollapsibleGroupBox* depthFiltersSection = nullptr;
    QSlider* smoothness = nullptr;
    QSlider* edgePreservation = nullptr;
    QSlider* depthGamma = nullptr;
    CollapsibleGroupBox* imageDepthSection = nullptr;
    QSlider* luminanceWeight = nullptr;
    QSlider* structureWeight = nullptr;
    QSlider* structureScale = nullptr;
    QSlider* aiDepthWeight = nullptr;
    QCheckBox* invertDepth = nullptr;

    // Narrowband group (built with the depth groups).
    QGroupBox* narrowbandGroup = nullptr;
    QSlider* narrowbandWeight = nullptr;
    QComboBox* nearChannel = nullptr;
    QComboBox* farChannel = nullptr;

    // Colour-depth group (built with the depth groups).
    QGroupBox* colorDepthGroup = nullptr;
    QSlider* colorDepthWeight = nullptr;
    QSlider* colorDepthGamma = nullptr;
    QSlider* colorDepthEdgeFade = nullptr;
    QSlider* colorDepthSmoothness = nullptr;
    // The rows live inside the struct, and the braces start each with null pointers and an invalid
    // colour. The array's size is fixed at ten and does not tell how many rows were built, so a
    // loop has to test the pointers of each row.
    std::array<ColorDepthRowWidgets, 10> colorDepthRows{};
    QPushButton* colorDepthApply = nullptr;
    QLabel* colorDepthCurrent = nullptr;

    // Structure-depth group (built with the depth groups).
    QGroupBox* structureDepthGroup = nullptr;
    QSlider* objectFit = nullptr;
    QSlider* anchorDepth = nullptr;
    QSlider* objectThickness = nullptr;
    QDoubleSpinBox* anchorDistance = nullptr;
    QComboBox* anchorDistanceUnit = nullptr;
    QCheckBox* floorAuto = nullptr;
    QSlider* backgroundFloor = nullptr;
    QLineEdit* backgroundFloorEdit = nullptr;
    QLineEdit* objectName = nullptr;
    QPushButton* matchObject = nullptr;
    QPushButton* useDistance = nullptr;
    // Where the object lookup and "Use this distance" report.
    QLabel* objectStatus = nullptr;

    // Shaping tab.
    CollapsibleGroupBox* depthMapSection = nullptr;
    QLabel* depthMapLabel = nullptr;
    QPushButton* depthMapView = nullptr;
    QPushButton* depthMapLoad = nullptr;
    QPushButton* depthMapClear = nullptr;
    QSlider* depthMapBlend = nullptr;
    QComboBox* depthMapCombine = nullptr;
    QSlider* paintedSmoothness = nullptr;
    QSlider* paintedGamma = nullptr;
    CollapsibleGroupBox* depthModelSection = nullptr;
    QLabel* depthModelStatus = nullptr;
    QPushButton* editDepthMap = nullptr;
    QComboBox* depthModelBlendMode = nullptr;
    QSlider* depthModelBlend = nullptr;

    // Parallax tab.
    CollapsibleGroupBox* stereoSection = nullptr;
    QSlider* parallaxAmount = nullptr;
    QSlider* convergence = nullptr;
    QCheckBox* autoConvergence = nullptr;
    QSlider* maxDisparity = nullptr;
    QCheckBox* swapEyes = nullptr;
    CollapsibleGroupBox* anaglyphSection = nullptr;
    QComboBox* anaglyphMode = nullptr;
    // Known here by name only: without the class's header the compiler cannot even convert this
    // pointer to QWidget*.
    AnaglyphGlasses* glasses = nullptr;
    QSlider* cyanHue = nullptr;
    QSlider* redCyan = nullptr;
    QPushButton* resetTint = nullptr;
    CollapsibleGroupBox* wiggleSection = nullptr;
    QSlider* wiggleAmplitude = nullptr;
    QSlider* wiggleFrames = nullptr;
    QSlider* wiggleFps = nullptr;
    QSlider* wigglePathAngle = nullptr;
    QCheckBox* wiggleCircular = nullptr;
    CollapsibleGroupBox* labelsSection = nullptr;
    QCheckBox* showLabels = nullptr;
    QCheckBox* labelMessier = nullptr;
    QCheckBox* labelNgc = nullptr;
    QCheckBox* labelIc = nullptr;
    QCheckBox* labelNamedStars = nullptr;
    QCheckBox* labelDistances = nullptr;
    CollapsibleGroupBox* flybySection = nullptr;
    QSpinBox* flybyWidth = nullptr;
    QSpinBox* flybyHeight = nullptr;
    QComboBox* flybyRatio = nullptr;
    QPushButton* flybyResetSize = nullptr;

    // Post tab.
    QCheckBox* postEnabled = nullptr;
    // Both section pointers come before the sliders, so the field order does not say which section
    // holds which slider.
    CollapsibleGroupBox* toneSection = nullptr;
    CollapsibleGroupBox* colorSection = nullptr;
    QSlider* postBlack = nullptr;
    QSlider* postWhite = nullptr;
    QSlider* postGamma = nullptr;
    QSlider* postBrightness = nullptr;
    QSlider* postContrast = nullptr;
    QSlider* postTemperature = nullptr;
    QSlider* postTint = nullptr;
    QSlider* postSaturation = nullptr;
    QSlider* postVibrance = nullptr;
    QSlider* postHue = nullptr;
    // A control added to this struct needs the same nullptr start. Without it the pointer could
    // hold an indeterminate value, which the null tests would take for a built control.
    QPushButton* postDefaults = nullptr;
};
