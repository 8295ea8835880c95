// Private to the main window: the texts of the status panel as plain
// functions of what the window knows at the moment, so that every state of
// a document can be tried without building it.
#pragma once

#include <QString>

#include <cstdint>

namespace status {

struct Facts {
    bool imageOpen = false;
    int width = 0;
    int height = 0;
    int outputMode = 2;
    bool starOverlay = false;
    bool starSeparation = false;  // the "Star separation" box (stars on = imageOpen && this)
    bool syntheticRecord = false; // the record's synthetic-stars switch
    bool syntheticChecked = false; // the "Synthetic real depth stars" box
    bool pair = false;
    bool realStarDepth = false;   // depth model index 3
    int depthModelIndex = 2;      // -1: no combo box
    bool aiChecked = false;
    bool aiAvailable = false;
    bool aiOn = false;            // checked and available
    bool solved = false;
    bool catalogPath = false;
    int matchedStars = 0;
    uint64_t catalogRows = 0;     // 0: no catalogue set open
    QString catalogNote;
    bool hasStars = false;
    QString detector;
    double companionWipe = 0.0;
};

struct Text {
    QString caption;
    QString tooltip;
};

inline constexpr const char* kOnColor = "#3ba55d";
QString mutedColor(bool dark);
// "<span style='color:...'>&#9679;</span> caption"
QString dotText(const QString& color, const QString& caption);

QString viewText(const Facts& f);
Text starsText(const Facts& f);
bool realDepthActive(const Facts& f);
Text realDepthText(const Facts& f);  // caption: the status text; tooltip with the note
QString realDepthDotCaption(const Facts& f);

// Which star controls a document allows.
struct StarControls {
    bool blendAction = false;
    bool detection = false;      // the section; collapsed as well when false
    bool detectionRows = false;  // "Threshold", "Min brightness"
    bool shapeRows = false;      // "Max star radius", "Background scale"
    bool depthSections = false;  // "Star depth", "Synthetic real depth stars"
    bool modelControls = false;  // profiling, depth model, floatation, max stars
    bool aiBox = false;
    bool pairTooltip = false;
};
StarControls starControls(const Facts& f);

}  // namespace status
