// The command-line checks of single subsystems (AI loader aside): each
// runner takes the program's whole argument list (argument 2 onward are its
// parameters) and returns the process exit code. Where a check has no input
// through which its subject could be broken, its core takes the subject as
// a parameter, so a test can hand it a faulty one.
#pragma once

#include "astrometry/object_labels.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// "--selftest-live3d" REPORT: live camera navigation and flyby framing
// (the check itself: selftest/live_camera_check.h).
int runLiveCameraCheck(const QStringList& arguments);

// "--selftest-erasemap" REPORT and "--selftest-erasesel" REPORT: the
// detected-stars window's sprite view and selection (the reports:
// selftest/star_table_checks.h).
int runEraseMapCheck(const QStringList& arguments);
int runEraseSelectionCheck(const QStringList& arguments);

// "--selftest-scc": flyby coordinate scaling.
using ScriptScaler = std::function<std::string(const std::string& text, double sx, double sy)>;
int runScriptScalingCheck(const QStringList& arguments);
int scriptScalingCheck(const QString& reportPath, const ScriptScaler& scale);

// "--selftest-xisfread" FILE REPORT: header look, decode, statistics and
// pixel fingerprint.
int runXisfReadCheck(const QStringList& arguments);
QString xisfReadReport(const QString& inputPath);
namespace qve {
struct Image;
struct Wcs;
}
// The part after a successful decode (below the blank line that follows
// the decode): size, solution, statistics, hash, verdict. The reader never
// hands on a non-finite sample, so this is where that verdict can be shown.
// storedFinite: whether the file's stored samples are all finite (the
// decoded ones are checked as well).
QString describeDecodedXisf(const qve::Image& image, const qve::Wcs& wcs, qint64 ms, bool storedFinite = true);
// Whether every sample stored in the XISF file is finite, read from the
// file's own pixel block; nothing when that block cannot be read.
std::optional<bool> storedXisfSamplesFinite(const QString& path);

// "--selftest-objects": the built-in deep-sky table and its name lookup.
namespace qve {
struct ObjectRecord;
}
using ObjectLookup = std::function<int(const char* name, float* distancePc)>;
int runObjectTableCheck(const QStringList& arguments);
// Appends the printed lines to output; returns the failure count.
int objectTableCheck(const qve::ObjectRecord* rows, int rowCount, const ObjectLookup& lookup,
                     QString* output);

// "--selftest-stereo3d": stereo eyes of the parallax motion and the packer.
namespace qve {
struct Image;
struct QVParams;
}
struct StereoSubjects {
    // One eye (sign +1 / -1) of parallax-motion frame 0 of 30, motion off.
    std::function<void(const qve::Image& source, const qve::Image& depth, const qve::QVParams& params,
                       double eyeSign, qve::Image& out)>
        wiggleEye;
    std::function<void(const qve::Image& first, const qve::Image& second, qve::Image& out,
                       bool sideBySide, int eyeWidth, int eyeHeight)>
        pack;
};
StereoSubjects realStereoSubjects();
int runStereoCheck(const QStringList& arguments);
int stereoCheck(const StereoSubjects& subjects, QString* output);

// "--selftest-sddcurve" IMAGE: the star distance window from fixed data.
int runSddCurveCheck(const QStringList& arguments);
std::vector<float> sddCurveStarDepths();
std::vector<float> sddCurveDepthSamples();

// "--selftest-split" REPORT: touching stars through the residual detector.
namespace qve {
struct Star;
struct StarDetectParams;
}
struct SplitSpot {
    double x, y, amplitude, sigma;
};
using ResidualDetector = std::function<void(const qve::Image& residual, const qve::StarDetectParams& params,
                                            std::vector<qve::Star>& stars)>;
ResidualDetector realResidualDetector();
int runSplitCheck(const QStringList& arguments);
QString splitReport(const ResidualDetector& detect);
// A 128 x 64 scene: min(1, sum of the spots' Gaussians).
qve::Image renderSplitScene(const std::vector<SplitSpot>& spots);
// The largest alpha of a sprite pixel covering (x, y), 0 when none.
double spriteAlphaAt(const std::vector<qve::Star>& stars, int x, int y);

// "--selftest-flybyframe": the framed 2.5D window and the framed compiler.
struct FlybyFrame;
namespace qve {
struct QVFlybyProgram;
}
struct FlybyFrameSubjects {
    // One frame, parallax motion off, convergence 0.5, output size from the
    // parameters' flyby frame size.
    std::function<void(const qve::Image& source, const qve::Image& depth, const FlybyFrame& frame,
                       const qve::QVParams& params, qve::Image& out)>
        render;
    std::function<qve::QVFlybyProgram(const std::string& text, int sourceWidth, int sourceHeight, int frameWidth,
                                      int frameHeight)>
        compile;
};
FlybyFrameSubjects realFlybyFrameSubjects();
int runFlybyFrameCheck(const QStringList& arguments);
int flybyFrameCheck(const FlybyFrameSubjects& subjects, QString* output);

// "--selftest-labelproj" REPORT: predicted label positions against the
// rendered marker.
struct LabelProjectionSubjects {
    std::function<void(const qve::Image& source, const qve::Image& depth, const FlybyFrame& frame, bool motion,
                       const qve::QVParams& params, int outWidth, int outHeight, qve::Image& out)>
        render;
    std::function<bool(const FlybyFrame& frame, const qve::QVParams& params, int sourceWidth, int sourceHeight,
                       int outWidth, int outHeight, double x, double y, double& px, double& py)>
        projectFlat;
    std::function<bool(const qve::Image& depth, const FlybyFrame& frame, const qve::QVParams& params, bool motion,
                       int outWidth, int outHeight, double x, double y, double& px, double& py, double depthValue)>
        projectWarped;
};
LabelProjectionSubjects realLabelProjectionSubjects();
int runLabelProjectionCheck(const QStringList& arguments);
// Fills the report up to its summary line (no verdict); the failure count.
int labelProjectionCheck(const LabelProjectionSubjects& subjects, QString* report);

// "--selftest-labels" REPORT: the object-label chain.
struct LabelSubjects {
    int (*objectCount)() = nullptr;
    std::function<int(const QString& name, double* ra, double* dec)> lookup;
    std::function<int(int object)> category;
    std::function<QString(int object)> displayName;
    std::function<QList<qvlabel::Label>(const qve::Wcs&, int, int, const qvlabel::Catalogs&, int)> inField;
    std::function<QList<qvlabel::Label>(const qvlabel::SkyProjection&, int, int, const qvlabel::Catalogs&, int)>
        inFieldProjected;
    std::function<double(int frame, const qvlabel::FadeEnvelope&)> fadeAlpha;
    std::function<QList<qvlabel::PlacedLabel>(const QList<qvlabel::Label>&, const qve::Image&, const FlybyFrame&,
                                              const qve::QVParams&, int, double, int, int, const qvlabel::Options&)>
        place;
    std::function<QColor(int category)> categoryColor;
    std::function<void(QImage&, const QList<qvlabel::PlacedLabel>&, const qvlabel::Options&)> draw;
    // flybyProject: depth map, frame, parameters, parallax motion,
    // convergence, output size, point, result, the label's own depth.
    std::function<bool(const qve::Image&, const FlybyFrame&, const qve::QVParams&, bool, double, int, int, double,
                       double, double&, double&, double)>
        project;
};
LabelSubjects realLabelSubjects();
int runObjectLabelCheck(const QStringList& arguments);
// Fills the report up to its summary line (no verdict); the failure count.
int objectLabelCheck(const LabelSubjects& subjects, QString* report);
// How the two label checks finish: an existing report path is refused
// (exit 2) before `check` runs; the report goes to the file followed by
// "FAIL" or "ALL PASS", the report alone to standard output; exit 1 with
// failures, 0 without, 2 when a passing report could not be written.
int runLabelReportCheck(const QString& reportPath, const char* checkName,
                        const std::function<int(QString* report)>& check);

// What a check printed on each stream, for checks that use both.
struct CheckOutput {
    QString out;
    QString err;
};

// "--selftest-starcap": the star count cap keeps the brightest stars.
using StarDetector =
    std::function<void(const qve::Image& image, const qve::StarDetectParams& params, std::vector<qve::Star>& stars)>;
StarDetector realStarDetector();
int runStarCapCheck(const QStringList& arguments);
int starCapCheck(const StarDetector& detect, CheckOutput* output);

// "--selftest-starbox" [IMAGE]: star sprites drawn through their mask and
// with soft edges by the 3D flight renderer.
namespace qve {
struct FlightScene;
struct Camera3D;
struct FlightRenderSettings;
}
using FlightFrameRenderer = std::function<void(const qve::FlightScene& scene, const qve::Camera3D& camera,
                                               const qve::FlightRenderSettings& settings, qve::Image& out)>;
FlightFrameRenderer realFlightFrameRenderer();
double luminanceAt(const qve::Image& image, int x, int y);
// The one-star 512 x 512 render of a 21 x 21 sprite with the given alpha.
qve::Image renderBoxStar(const FlightFrameRenderer& render, const std::vector<float>& sprite,
                         const std::vector<float>& alpha);
int runStarBoxCheck(const QStringList& arguments);
// The exit code: 0, 1 after a failed sprite test, 2 for an unloadable image.
int starBoxCheck(const FlightFrameRenderer& render, const QString& imagePath, CheckOutput* output);

// "--selftest-scale" IMAGE: a 3D flight frame at a quarter of the size.
// The star radius of a frame as a fraction of its height, measured around
// its brightest pixel.
double brightestPixel(const qve::Image& frame);
int runOutputScaleCheck(const QStringList& arguments);
// 0 OK, 1 FAILED, 2 when the image cannot be loaded.
int outputScaleCheck(const FlightFrameRenderer& render, const QString& imagePath, CheckOutput* output);

// "--selftest-wipe" [IMAGE]: the companion wipe dial of star detection.
using WipeDetector = std::function<void(const qve::Image& residual, const qve::StarDetectParams& params,
                                        const qve::Image* starless, std::vector<qve::Star>& stars)>;
WipeDetector realWipeDetector();
double hashNoise(uint32_t i, uint32_t seed);
// Adds a Gaussian within 6 sigma + 2 pixels of the centre, clamped to 1.
void addGaussianSpot(qve::Image& image, double x, double y, double amplitude, double sigma);
// Sum over covering stars of alpha x the sprite pixel's channel sum.
double spriteSumAt(const std::vector<qve::Star>& stars, int x, int y);
qve::Image makeHaloScene(bool withCompanion);
void ringResidualStats(const std::vector<qve::Star>& stars, const qve::Image& starless, bool disc, double* mean,
                       double* variance);
int runCompanionWipeCheck(const QStringList& arguments);
int companionWipeCheck(const WipeDetector& detect, const QString& imagePath, CheckOutput* output);

// "--selftest-contour": the Contour and Posterize depth effects and the
// depth editor's effect panel.
namespace qve {
struct DepthAction;
}
struct ContourSubjects {
    std::function<void(const qve::Image& mask, float threshold, qve::Image& out)> distanceField;
    // Applies the action through its own selection mask.
    std::function<void(qve::Image& depth, const qve::DepthAction& action)> apply;
    // Writes the actions into a project blob for 201 x 201 and reads them back.
    std::function<bool(const std::vector<qve::DepthAction>& actions, std::vector<qve::DepthAction>& back)> roundTrip;
    std::function<int(QString* report)> panel;
};
ContourSubjects realContourSubjects();
int runContourCheck(const QStringList& arguments);
int contourCheck(const ContourSubjects& subjects, CheckOutput* output);

// "--selftest-scriptidentity" FILE...: the flyby editor's generation is a
// fixed point. Each file gets one editor (backdrop 400 x 200 declared as
// 4000 x 2000) that runs both generations; a generation loads a script into
// it and returns its full script.
class FlybyEditor;
using ScriptGeneration = std::function<QString(FlybyEditor& editor, const QString& text)>;
ScriptGeneration realScriptGeneration();
int runScriptIdentityCheck(const QStringList& arguments);
int scriptIdentityCheck(const QStringList& files, const ScriptGeneration& generate, CheckOutput* output);
