/*
 * Maps a command-line option to the check behind it and runs at most one check per call. The table
 * pairs each option with its least parameter count, its runner, the roles of its parameters and
 * the extra names the check writes. dispatchCheck searches the table in order, makes a private
 * sandbox for the match, passes the arguments through RawPathArguments, refuses outputs that name
 * inputs, and only then calls the runner. When no row can run it returns nothing, and no sandbox
 * has been made.
 */
#include "selftest/check_options.h"

#include "selftest/animation_editor_options.h"
#include "selftest/astrometry_options.h"
#include "selftest/check_arguments.h"
#include "selftest/check_harness.h"
#include "selftest/check_sandbox.h"
#include "selftest/engine_star_options.h"
#include "selftest/file_check_options.h"
#include "selftest/machine_shell_options.h"
#include "selftest/main_window_options.h"
#include "selftest/star_pack_checks.h"
#include "selftest/subsystem_checks.h"
#include "selftest/update_checks.h"

#include <QByteArray>

#include <array>

namespace {

// The names the checks write beside an output or stem parameter.
constexpr const char* kProjectWrites[] = {".roundtrip.qvproj"};
// A name that a check writes but its list leaves out is one the guard cannot compare with the
// inputs, so a changed output name in a check needs the same change here.
constexpr const char* kOverlayWrites[] = {".txt"};
// Added to a stem: with "shot" as the parameter the guard looks at "shot_editor.png" and
// "shot.txt".
constexpr const char* kDepthEditWrites[] = {"_editor.png", ".txt"};
constexpr const char* kAppleSpatialWrites[] = {".mp4", ".txt"};
// The roles "cis" put the stem third, after the catalogue and the input, so these three suffixes
// belong to that parameter.
constexpr const char* kSddWrites[] = {"_depth.png", "_dist.png", ".txt"};

// Every row's runner is filled in by the unit that builds its check. The
// roles letters, one per parameter (see refuseOutputNamingInput): 'i' an
// input file or folder, 'c' a catalogue with its supplements, 'o' a report
// or output, 's' a stem the row's suffixes are added to, 'f' a folder the
// check writes into, 'u' one it reads whole and writes into, 'x' a program
// it starts, '-' a number, address or word.
constexpr std::array<CheckOption, 83> kOptions{{
    {"--selftest-solve-synth", 4, runSolveSynthOption, "i--o"},
    {"--selftest-solve", 5, runSolveOption, "ii--o"},
    {"--selftest-ort", 1, runOrtOption, "oi"},
    {"--selftest-scc", 1, runScriptScalingCheck, "o"},
    {"--selftest-wcsbuild", 1, runWcsBuildOption, "o"},
    {"--selftest-update", 3, runUpdateSignatureCheck, "iio"},
    {"--selftest-download", 2, runUpdateStagingCheck, "fo"},
    {"--selftest-fullupdate", 5, runFullUpdateCheck, "-ufxo"},
    {"--selftest-flight3d", 1, runFlight3DOption, "i"},
    {"--selftest-flyby3dedit", 1, runFlyby3DEditOption, "i"},
    {"--selftest-updatecheck", 1, runUpdateCheckWindowOption, "-"},
    {"--selftest-flybyopen", 1, runFlybyOpenOption, "i"},
    {"--selftest-struct3d", 1, runStruct3dOption, "i"},
    {"--selftest-live3d", 1, runLiveCameraCheck, "o"},
    {"--selftest-exportwindow", 1, runExportWindowOption, "o"},
    {"--selftest-exportfit", 1, runExportFitOption, "o"},
    {"--selftest-wcsroundtrip", 1, runWcsRoundTripOption, "o"},
    {"--selftest-wcscheck", 2, runWcsCheckOption, "io-"},
    {"--selftest-wcsmeta", 2, runWcsMetaOption, "io"},
    {"--selftest-wcsdump", 2, runWcsDumpOption, "io-"},
    {"--selftest-xisfsub", 1, runXisfSubOption, "o"},
    {"--selftest-xisfread", 2, runXisfReadCheck, "io"},
    {"--selftest-labelproj", 1, runLabelProjectionCheck, "o"},
    {"--selftest-labels", 1, runObjectLabelCheck, "o"},
    {"--gamepad-monitor", 0, runGamepadMonitorOption, "-"},
    {"--selftest-gamepad", 1, runGamepadOption, "o"},
    {"--selftest-liveflyby", 1, runLiveFlybyOption, "i"},
    {"--selftest-gl3d", 1, runGl3dOption, "i"},
    {"--selftest-flybyframe", 0, runFlybyFrameCheck, ""},
    {"--selftest-objects", 0, runObjectTableCheck, ""},
    {"--selftest-buckets", 1, runBucketsOption, "i"},
    {"--selftest-gpulive", 1, runGpuLiveOption, "i"},
    {"--selftest-post3d", 1, runPost3dOption, "i"},
    {"--selftest-autosave", 1, runAutosaveOption, "i"},
    {"--selftest-occupancy", 1, runOccupancyOption, "i"},
    {"--selftest-stereo3d", 0, runStereoCheck, ""},
    {"--selftest-contour", 0, runContourCheck, ""},
    {"--selftest-split", 1, runSplitCheck, "o"},
    {"--selftest-erasemap", 1, runEraseMapCheck, "o"},
    {"--selftest-erasesel", 1, runEraseSelectionCheck, "o"},
    {"--selftest-undo-depth", 0, runUndoDepthOption, ""},
    {"--selftest-undo-flyby", 1, runUndoFlybyOption, "i"},
    {"--selftest-scriptidentity", 1, runScriptIdentityCheck, "i"},
    {"--selftest-recent", 0, runRecentOption, ""},
    {"--selftest-planview", 0, runPlanViewOption, ""},
    {"--spike3d", 3, runSpike3DOption, "iifi", {{}, "frame_*.png"}},
    {"--selftest-project", 2, runProjectOption, "io", {kProjectWrites}},
    {"--selftest-overlay", 3, runOverlayOption, "cio", {kOverlayWrites}},
    {"--selftest-depthedit", 1, runDepthEditOption, "s", {kDepthEditWrites}},
    {"--selftest-manualsolve", 0, runManualSolveOption, ""},
    {"--selftest-warpcomb", 0, runWarpCombOption, ""},
    {"--selftest-backdrop", 0, runBackdropOption, ""},
    {"--selftest-fonts", 0, runFontsOption, ""},
    {"--selftest-imageload", 1, runImageLoadOption, "i"},
    {"--selftest-depthres", 0, runDepthResOption, ""},
    {"--selftest-wigglefps", 0, runWiggleFpsOption, ""},
    {"--selftest-flybyparse", 2, runFlybyParseOption, "io"},
    {"--selftest-applespatial", 1, runAppleSpatialOption, "s", {kAppleSpatialWrites}},
    {"--selftest-wipe", 0, runCompanionWipeCheck, "i"},
    {"--selftest-starcap", 0, runStarCapCheck, ""},
    {"--selftest-starbox", 0, runStarBoxCheck, "i"},
    {"--selftest-scale", 1, runOutputScaleCheck, "i"},
    {"--selftest-sddcurve", 1, runSddCurveCheck, "o"},
    {"--selftest-sdd", 3, runSddOption, "cis", {kSddWrites}},
    {"--selftest-catalog", 5, runCatalogOption, "i---o"},
    {"--selftest-eraseio", 1, runEraseIoOption, "o"},
    {"--selftest-omitkeep", 1, runOmitKeepOption, "o"},
    {"--selftest-eraser", 1, runEraserOption, "o"},
    {"--selftest-erasestable", 1, runEraseStableOption, "o"},
    {"--selftest-sliders", 1, runSlidersOption, "o"},
    {"--selftest-anchordist", 1, runAnchorDistOption, "o"},
    {"--selftest-presets", 1, runPresetsOption, "o"},
    {"--selftest-ranges", 1, runRangesOption, "o"},
    {"--selftest-dlgdirs", 1, runDlgDirsOption, "o"},
    {"--selftest-sbslink", 1, runSbsLinkOption, "o"},
    {"--selftest-startable", 1, runStarTableOption, "o"},
    {"--selftest-starpackui", 1, starPackUiCheckRow, "o"},
    {"--selftest-starpack", 2, starPackCheckRow, "uo"},
    {"--selftest-catalogset", 5, runCatalogSetOption, "c---oi"},
    {"--selftest-catdepth", 3, runCatDepthOption, "cio"},
    {"--selftest-splash", 1, runSplashOption, "o"},
    {"--selftest-overlaybtn", 1, runOverlayButtonOption, "o-"},
    {"--selftest-icons", 1, runIconsOption, "o-"},
}};

// The name a refusal line gives the check: its option without the dashes
// and the "selftest-" prefix.
QByteArray checkLabel(const char* option) {
    // "--selftest-ort" becomes "ort", while "--gamepad-monitor" only loses its dashes and stays
    // "gamepad-monitor".
    QByteArray label(option);
    while (label.startsWith('-')) label.remove(0, 1);
    // Nine is the length of "selftest-"; the two must change together.
    if (label.startsWith("selftest-")) label.remove(0, 9);
    return label;
}

}  // namespace

// The span borrows the static table, so it stays valid for the whole run of the program.
std::span<const CheckOption> checkOptions() { return kOptions; }

// Walks the rows until one matches by count, name and runner, then either refuses with 2 or
// returns what the runner returns. The steps after the match depend on each other: the sandbox
// supplies the root for the path arguments, and the guard must see those same arguments before the
// check can write.
std::optional<int> dispatchCheck(const QStringList& arguments, std::span<const CheckOption> options,
                                 std::span<const QByteArray> rawArguments) {
    // This also keeps the access to argument 1 below within the list.
    if (arguments.size() < 2) return std::nullopt;
    const QString& given = arguments.at(1);
    for (const CheckOption& row : options) {
        // The 2 stands for the program and the option. "--selftest-xisfread" needs 2 parameters,
        // so with only one the list holds 3 entries, fewer than 4, and the row is passed over.
        // Surplus parameters do not prevent a match, which is how a row can have optional ones.
        if (arguments.size() < row.needs + 2) continue;
        // Equality, not a prefix test, keeps "--selftest-solve" and "--selftest-solve-synth" apart
        // whatever their order.
        if (given != QLatin1String(row.option)) continue;
        // A row whose check is not built stands for nothing: the search goes
        // on as for any text that is not an option.
        if (!row.run) continue;
        const QByteArray label = checkLabel(row.option);
        // Built only after a row has matched, and declared before the paths that use its root. It
        // stays alive until the runner has returned.
        const CheckSandbox sandbox;
        if (!sandbox.ready()) {
            // Both values go into one arg call, so a percent sign in the error text is not taken
            // for a place marker.
            printToStderr(QStringLiteral("%1: %2 - refused\n").arg(QString::fromUtf8(label), sandbox.error()));
            return 2;
        }
        // From here on the guard and the runner both use this object's argument list, not the one
        // passed in, so they judge and open the same paths.
        const RawPathArguments paths(arguments, rawArguments, row.roles, row.writes.suffixes, sandbox.root());
        if (!refuseOutputNamingInput(paths.arguments(), row.roles, label.constData(), row.writes)) return 2;
        return row.run(paths.arguments());
    }
    // Reached for an unknown option as well as for a known one with too few parameters or no
    // runner.
    return std::nullopt;
}
