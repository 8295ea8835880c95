// The depth-action checks: "--selftest-depthedit" (six effect kinds on a
// depth ramp, the actions blob with and without its amount trailer, and a
// blob loaded into an off-screen depth editor whose picture is saved) and
// "--selftest-depthres" (the editor's working scales hand back regions that
// reproduce the full-resolution result). The engine calls and the editor
// are handed in, so a test can give a faulty one and see the check notice.
#pragma once

#include "engine/depth_actions.h"
#include "engine/image.h"

#include <QPixmap>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct DepthEditSubject {
    std::function<void(qve::Image& depth, const qve::DepthAction&, const qve::Image& mask, const qve::Image& guide)>
        apply;
    std::function<std::vector<uint8_t>(const std::vector<qve::DepthAction>&, int32_t width, int32_t height)> write;
    std::function<bool(const uint8_t* data, std::size_t size, int32_t width, int32_t height,
                       std::vector<qve::DepthAction>& actions)>
        read;
    // Loads the blob into an editor at 900 x 640, grabs it into `picture`
    // and returns the number of regions it holds; `remodel` receives the
    // editor's own blob of them.
    std::function<int(const qve::Image& depth, const qve::Image& base, const std::vector<uint8_t>& blob,
                      QPixmap* picture, std::vector<uint8_t>* remodel)>
        loadEditor;
};
DepthEditSubject programDepthEditSubject();

// The report text of the depthedit check and its failure count. The
// picture goes to prefix + "_editor.png"; a picture that cannot be saved
// is one failure.
int depthEditItems(const QString& prefix, QString* report, const DepthEditSubject& subject);
// Writes prefix + ".txt" and the picture; 0 when everything passed, 1 when
// an item failed, 2 when the passing report was lost.
int runDepthEditSelfTest(const QString& prefix, const DepthEditSubject& subject = programDepthEditSubject());

// What one working scale of the editor gives back.
struct DepthResOutcome {
    int canvasWidth = 0;
    int canvasHeight = 0;
    std::vector<qve::DepthAction> regions;  // at full resolution
};
using DepthResEditor = std::function<DepthResOutcome(double scale, const qve::Image& depth, const qve::Image& base,
                                                     const std::vector<qve::DepthAction>& regions)>;
DepthResEditor programDepthResEditor();

// The printed lines and the number of failing scales.
int depthResItems(QString* out, const DepthResEditor& editor);
// Prints them on standard output; 0 when all three scales passed, else 1.
int runDepthResSelfTest(const DepthResEditor& editor = programDepthResEditor());
