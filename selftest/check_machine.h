// What the running machine provides: the AI runtime and models, Qt's image
// reader under the program's allocation limit, and the cost of scaling a
// very large image for the preview. Each check takes what it judges as an
// argument that defaults to the program's own.
#pragma once

#include <QString>

#include <functional>
#include <string>

// The two AI modules as the runtime check sees them.
struct AiModuleProbes {
    std::function<void(const std::string&)> setDepthModelPath, setStarlessModelPath;
    std::function<bool(std::string*)> depthAvailable, starlessAvailable;
    // Points both modules at the model files the settings configure.
    std::function<void()> useConfiguredPaths;
};
AiModuleProbes programAiModules();

// The report of the runtime check; `passed` tells its verdict. An empty
// model folder keeps the configured paths.
QString aiRuntimeReport(const QString& modelFolder, const AiModuleProbes& modules, bool* passed);
// "--selftest-ort": refuses an existing report (2), writes the report (no
// output on the console), 0 pass, 1 fail, 2 when the report was lost on a pass.
int runOrtCheck(const QString& reportPath, const QString& modelFolder,
                const AiModuleProbes& modules = programAiModules());

// "--selftest-imageload": header and decode of one file on standard output;
// 0 when it decoded, else 1.
int runImageLoadCheck(const QString& imagePath);

// "--selftest-backdrop": timings on standard error; 2 when the source image
// cannot be allocated, else 0. The size is the real one unless a test
// shrinks it.
int runBackdropCheck(int sourceWidth = 29566, int sourceHeight = 14321);
