// The main window's document state, grouped by how long each part lives.
// A new document resets a record with one assignment, so a member added to
// a record later is reset with it; MainWindow::startDocument holds the one
// table of which entry keeps which record.
//
//   record          New   fresh image/pair   carry-over, same-size pair   project, recovery
//   ImageRecord     reset reset              reset                        reset
//   TiedEdits       reset reset              kept (rescaled)              reset
//   DocumentRecord  reset kept               kept                         reset
//
// The sprite erasures sit in the parameters but are pixel positions: a
// fresh image drops them, a carry-over rescales them with the tied edits.
//
// Everything else of the window (controls, menus, timers, the loaded star
// catalogue, autosave) is the session and survives New.
#pragma once

#include "astrometry/object_labels.h"
#include "astrometry/wcs_handle.h"
#include "engine/depth_actions.h"
#include "engine/image.h"
#include "engine/params.h"
#include "files/project_file.h"
#include "stars/catalog_star_depths.h"
#include "stars/star_records.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <vector>

// One manual plate-solve reference point: image pixels, the sky position
// in degrees and the object name.
struct ManualSolvePoint {
    double x = 0.0;
    double y = 0.0;
    QString name;
    double ra = 0.0;
    double dec = 0.0;
};

// The open image and everything derived from its pixels: the source, its
// pair layers, the stars and depth caches and the labels. Every entry path
// replaces it whole.
// The inputs a depth stage's result was last built or confirmed under: its
// key text, and the same without the classical detection's settings
// followed by the working image's revision.
struct DepthStageInputs {
    QString key, sameWorking;
};

struct ImageRecord {
    // Source.
    // The source as the toolkit shows it. Null while only the pixels stand
    // (a decoded XISF): sourcePicture() makes it from them when a view first
    // asks, so an open that never shows the source pays nothing for it.
    QImage sourceImage;
    qve::Image sourceImagePixels;
    // Drawn afresh (freshRecordRevision) whenever sourceImagePixels is set.
    quint64 sourceRevision = 0;
    QByteArray rawSourceBytes;
    qve::Wcs sourceWcs;
    bool wcsInRawBytes = false;
    QString sourceLayerId = QStringLiteral("source");
    QString sourcePath, starlessPath, starsPath;

    // Stars + starless pair.
    bool pairMode = false;
    qve::Image starlessLayer, starsLayer;
    QByteArray starlessLayerBytes, starsLayerBytes;
    bool pairLayersNew = false;
    bool pairStarsCached = false;

    // Stars.
    qve::Image workingImage;
    std::vector<qve::Star> stars;
    bool aiStarResult = false;
    QString starsKey, detectionKey;
    QString pairStarsKey, pairDetectionKey;
    QString syntheticStarsKey;
    bool syntheticStarsInUse = false;
    QString syntheticStatus;
    std::vector<qve::StarErasure> appliedErasures;
    qve::Image backgroundLight;
    qve::Image aiStarless, aiStarsOnly;
    bool aiSeparationDone = false;
    bool starsFromAi = false;
    QString starsDetector;
    qve::CatalogDepthFit catalogFit;
    qve::StarCatalogMatch catalogMatch;
    QString realDepthStatus;
    // The classical detection behind the starless and stars-only views.
    QString layerDetectionKey;
    std::vector<qve::Star> layerStars;
    qve::Image layerStarless;

    // Depth caches. A stage that would only copy the plane before it (no
    // object fit, no depth model) leaves its own plane empty and reads as
    // that plane: read them through structurePlane() and depthPlane().
    qve::Image cueDepth, structureDepth, depthMap, aiDepthMap;
    bool structureIsCue = false, depthIsStructure = false;
    const qve::Image& structurePlane() const { return structureIsCue ? cueDepth : structureDepth; }
    const qve::Image& depthPlane() const { return depthIsStructure ? structurePlane() : depthMap; }
    QString cueDepthKey, structureDepthKey, depthKey, aiDepthKey;
    // The working image's revision: a number drawn afresh whenever its
    // samples may have changed, kept where a new detection gave the same
    // samples.
    quint64 workingRevision = 0;
    // What each depth stage was last built or confirmed under.
    DepthStageInputs cueStage, structureStage, modelStage;
    qve::Image playbackDepth;

    // Object labels of the solved image.
    QList<qvlabel::Label> labels;
    QString labelsKey;

    // The object the star distance chart marks (0 parsecs: none).
    double resolvedObjectPc = 0.0;
    QString resolvedObjectName;
};

// Moves the storage (never the contents) of from's full-size working
// planes into to's planes, which must be empty: each is left with no
// samples and no size, so every stage rebuilds it as for a fresh record,
// into memory already touched. from's planes are left without storage.
// Meant for a photograph replacing one of the same size, whose stages fill
// the same planes: memory held never exceeds what the old record held.
void handOnPlaneStorage(ImageRecord& from, ImageRecord& to);

// A revision number for a record's picture. None is given twice in a run,
// so a record reset to its start cannot meet an old number again.
quint64 freshRecordRevision();

// What the user built on the old image's pixel grid and its project link:
// a fresh start drops it, a carry-over rescales it.
struct TiedEdits {
    ProjectData projectData;
    QString projectPath;
    // The project a recovered work was based on while it has no file of its
    // own; autosaves name it so that a later recovery reopens it.
    QString recoveredProjectPath;
    std::vector<ManualSolvePoint> manualPoints;
    std::vector<qve::DepthAction> depthActions;
};

// The work's own settings: parameters, flyby script, external depth map.
// Image loads keep them; New gives the start-up values back and a project
// brings its own.
struct DocumentRecord {
    qve::QVParams params;
    QString flybyScript;
    int flybyRefW = 0, flybyRefH = 0;
    qve::Image externalDepth;
    QString externalDepthName, externalDepthPath;
    double convergenceDepth = 0.5;
};

// The entry paths, each named for what it keeps of the open document.
enum class DocumentStart {
    Blank,        // New
    FreshImage,   // an image or pair started fresh: the work's settings stay
    CarryOver,    // carried over or a same-size pair: the tied edits stay too
    Replace,      // a project or a recovery brings every record of its own
};

// One kind of request whose answer is waited for while the window takes
// input (the name service): each request draws its own number, and an
// answer counts only when it answers the newest request, asked in the
// document still open. A slow answer to an older request is dropped.
class AnswerTurns {
public:
    struct Ticket {
        int document = 0;
        int request = 0;
    };
    Ticket ask(int document) { return {document, ++asked_}; }
    bool counts(const Ticket& ticket, int document) const {
        return ticket.request == asked_ && ticket.document == document;
    }

private:
    int asked_ = 0;
};
