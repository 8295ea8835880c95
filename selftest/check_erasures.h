// The sprite-eraser checks: "--selftest-eraser" (a table of what each
// erasure mode does to a faint companion, for both detectors),
// "--selftest-erasestable" (an erasure leaves the star list stable and a
// region re-detection splices into the full result) and "--selftest-eraseio"
// (erasures through the parameter text). The detectors and the text
// functions are handed in, so a test can give a faulty one and see the
// check notice.
#pragma once

#include "engine/image.h"
#include "engine/params.h"
#include "stars/star_records.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

struct ErasureEngine {
    std::function<void(const qve::Image& residual, std::vector<qve::Star>& stars, const qve::StarDetectParams&,
                       const qve::Image* starless, const std::vector<qve::StarErasure>* erasures,
                       qve::Image* restore, const std::vector<uint8_t>* regionMask)>
        detectResidual;
    std::function<void(const qve::Image& source, std::vector<qve::Star>& stars, qve::Image& starless,
                       const qve::StarDetectParams&, const std::vector<qve::StarErasure>* erasures)>
        detectClassical;
    std::function<void(const qve::Image& depthMap, std::vector<qve::Star>& stars, const qve::StarDepthSettings&)>
        assignDepths;
    std::function<int(std::vector<qve::Star>& current, std::vector<qve::Star>& fresh)> splice;
};
ErasureEngine programErasureEngine();

struct ParamTextEngine {
    std::function<QString(const qve::QVParams&, const QStringList& foreignLines)> write;
    std::function<void(const QString& text, qve::QVParams& params, QStringList* foreignLines)> read;
};
ParamTextEngine programParamText();

// The scenes of the eraser table (64 x 64, bright primary at (26, 32),
// companion at (38, 32), background 0.05; the halo one adds a broad glow).
qve::Image makeEraserScene();
qve::Image makeEraserHaloScene();

// The eraser table's text; nothing in it is judged.
QString eraserTable(const ErasureEngine& engine);
// Writes the table; 0 when written, 2 when it was lost.
int runEraserSelfTest(const QString& reportPath, const ErasureEngine& engine = programErasureEngine());

// The 13 judged items into the report; returns the number that failed.
int eraseStableItems(QString* report, const ErasureEngine& engine);
// Exit code = the failure count (at most 125), or 2 when a passing report was lost.
int runEraseStableSelfTest(const QString& reportPath, const ErasureEngine& engine = programErasureEngine());

// The erasure text report; nothing in it is judged.
QString eraseIoReport(const ParamTextEngine& text);
// 0 when written, 2 when it was lost.
int runEraseIoSelfTest(const QString& reportPath, const ParamTextEngine& text = programParamText());
