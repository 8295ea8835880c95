#include "selftest/check_options.h"

#include "selftest/animation_editor_options.h"
#include "selftest/astrometry_options.h"
#include "selftest/engine_star_options.h"
#include "selftest/file_check_options.h"
#include "selftest/machine_shell_options.h"
#include "selftest/main_window_options.h"
#include "selftest/star_pack_checks.h"
#include "selftest/subsystem_checks.h"
#include "selftest/update_checks.h"

#include <array>

namespace {

// Every row's runner is filled in by the unit that builds its check.
constexpr std::array<CheckOption, 83> kOptions{{
    {"--selftest-solve-synth", 4, runSolveSynthOption},
    {"--selftest-solve", 5, runSolveOption},
    {"--selftest-ort", 1, runOrtOption},
    {"--selftest-scc", 1, runScriptScalingCheck},
    {"--selftest-wcsbuild", 1, runWcsBuildOption},
    {"--selftest-update", 3, runUpdateSignatureCheck},
    {"--selftest-download", 2, runUpdateStagingCheck},
    {"--selftest-fullupdate", 5, runFullUpdateCheck},
    {"--selftest-flight3d", 1, runFlight3DOption},
    {"--selftest-flyby3dedit", 1, runFlyby3DEditOption},
    {"--selftest-updatecheck", 1, runUpdateCheckWindowOption},
    {"--selftest-flybyopen", 1, runFlybyOpenOption},
    {"--selftest-struct3d", 1, runStruct3dOption},
    {"--selftest-live3d", 1, runLiveCameraCheck},
    {"--selftest-exportwindow", 1, runExportWindowOption},
    {"--selftest-exportfit", 1, runExportFitOption},
    {"--selftest-wcsroundtrip", 1, runWcsRoundTripOption},
    {"--selftest-wcscheck", 2, runWcsCheckOption},
    {"--selftest-wcsmeta", 2, runWcsMetaOption},
    {"--selftest-wcsdump", 2, runWcsDumpOption},
    {"--selftest-xisfsub", 1, runXisfSubOption},
    {"--selftest-xisfread", 2, runXisfReadCheck},
    {"--selftest-labelproj", 1, runLabelProjectionCheck},
    {"--selftest-labels", 1, runObjectLabelCheck},
    {"--gamepad-monitor", 0, runGamepadMonitorOption},
    {"--selftest-gamepad", 1, runGamepadOption},
    {"--selftest-liveflyby", 1, runLiveFlybyOption},
    {"--selftest-gl3d", 1, runGl3dOption},
    {"--selftest-flybyframe", 0, runFlybyFrameCheck},
    {"--selftest-objects", 0, runObjectTableCheck},
    {"--selftest-buckets", 1, runBucketsOption},
    {"--selftest-gpulive", 1, runGpuLiveOption},
    {"--selftest-post3d", 1, runPost3dOption},
    {"--selftest-autosave", 1, runAutosaveOption},
    {"--selftest-occupancy", 1, runOccupancyOption},
    {"--selftest-stereo3d", 0, runStereoCheck},
    {"--selftest-contour", 0, runContourCheck},
    {"--selftest-split", 1, runSplitCheck},
    {"--selftest-erasemap", 1, runEraseMapCheck},
    {"--selftest-erasesel", 1, runEraseSelectionCheck},
    {"--selftest-undo-depth", 0, runUndoDepthOption},
    {"--selftest-undo-flyby", 1, runUndoFlybyOption},
    {"--selftest-scriptidentity", 1, runScriptIdentityCheck},
    {"--selftest-recent", 0, runRecentOption},
    {"--selftest-planview", 0, runPlanViewOption},
    {"--spike3d", 3, runSpike3DOption},
    {"--selftest-project", 2, runProjectOption},
    {"--selftest-overlay", 3, runOverlayOption},
    {"--selftest-depthedit", 1, runDepthEditOption},
    {"--selftest-manualsolve", 0, runManualSolveOption},
    {"--selftest-warpcomb", 0, runWarpCombOption},
    {"--selftest-backdrop", 0, runBackdropOption},
    {"--selftest-fonts", 0, runFontsOption},
    {"--selftest-imageload", 1, runImageLoadOption},
    {"--selftest-depthres", 0, runDepthResOption},
    {"--selftest-wigglefps", 0, runWiggleFpsOption},
    {"--selftest-flybyparse", 2, runFlybyParseOption},
    {"--selftest-applespatial", 1, runAppleSpatialOption},
    {"--selftest-wipe", 0, runCompanionWipeCheck},
    {"--selftest-starcap", 0, runStarCapCheck},
    {"--selftest-starbox", 0, runStarBoxCheck},
    {"--selftest-scale", 1, runOutputScaleCheck},
    {"--selftest-sddcurve", 1, runSddCurveCheck},
    {"--selftest-sdd", 3, runSddOption},
    {"--selftest-catalog", 5, runCatalogOption},
    {"--selftest-eraseio", 1, runEraseIoOption},
    {"--selftest-omitkeep", 1, runOmitKeepOption},
    {"--selftest-eraser", 1, runEraserOption},
    {"--selftest-erasestable", 1, runEraseStableOption},
    {"--selftest-sliders", 1, runSlidersOption},
    {"--selftest-anchordist", 1, runAnchorDistOption},
    {"--selftest-presets", 1, runPresetsOption},
    {"--selftest-ranges", 1, runRangesOption},
    {"--selftest-dlgdirs", 1, runDlgDirsOption},
    {"--selftest-sbslink", 1, runSbsLinkOption},
    {"--selftest-startable", 1, runStarTableOption},
    {"--selftest-starpackui", 1, starPackUiCheckRow},
    {"--selftest-starpack", 2, starPackCheckRow},
    {"--selftest-catalogset", 5, runCatalogSetOption},
    {"--selftest-catdepth", 3, runCatDepthOption},
    {"--selftest-splash", 1, runSplashOption},
    {"--selftest-overlaybtn", 1, runOverlayButtonOption},
    {"--selftest-icons", 1, runIconsOption},
}};

}  // namespace

std::span<const CheckOption> checkOptions() { return kOptions; }

std::optional<int> dispatchCheck(const QStringList& arguments,
                                 std::span<const CheckOption> options) {
    if (arguments.size() < 2) return std::nullopt;
    const QString& given = arguments.at(1);
    for (const CheckOption& row : options) {
        if (arguments.size() < row.needs + 2) continue;
        if (given != QLatin1String(row.option)) continue;
        // A row whose check is not built stands for nothing: the search goes
        // on as for any text that is not an option.
        if (!row.run) continue;
        return row.run(arguments);
    }
    return std::nullopt;
}
