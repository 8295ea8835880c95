// "--selftest-live3d" on the live view's real navigator and framing.
#include "selftest/live_camera_check.h"
#include "selftest/subsystem_checks.h"

#include <cctype>

// Gives the live camera check its vector, pose, framing and text comparisons, and runs it from the
// command line. The entry point instantiates the shared check on the real navigator and flyby
// camera and passes it as a callback to the finishing step. That step settles the report path
// first, then runs the check, writes the file and turns the failure count into an exit code.
double vec3Length(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

double vec3Dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

bool posesNear(const qve::FlightWaypoint& a, const qve::FlightWaypoint& b) {
    const auto n = [](double x, double y) { return nearlyEqual(x, y, 1e-4); };
    return n(a.posX, b.posX) && n(a.posY, b.posY) && n(a.posZ, b.posZ) && n(a.lookX, b.lookX) &&
           n(a.lookY, b.lookY) && n(a.lookZ, b.lookZ) && nearlyEqual(a.fov, b.fov, 1e-3);
}

bool posesEqual(const qve::Camera3D& a, const qve::Camera3D& b) {
    const auto n = [](double x, double y) { return nearlyEqual(x, y, 1e-6); };
    return n(a.posX, b.posX) && n(a.posY, b.posY) && n(a.posZ, b.posZ) && n(a.lookX, b.lookX) &&
           n(a.lookY, b.lookY) && n(a.lookZ, b.lookZ);
}

// Aspect is height over width, and each axis is judged alone. At zoom 2 the view is 3000 wide, so
// centerX may run from 1500 to 4500; at zoom 0.5 it is 12000 wide, more than the image, so centerX
// must be 3000.
bool framingInsideImage(double centerX, double centerY, double zoom, double aspect) {
    constexpr double W = 6000, H = 2906;
    const double w = W / zoom;
    const bool xOk = w <= W ? (centerX - w / 2 >= -1e-6 && centerX + w / 2 <= W + 1e-6)
                            : nearlyEqual(centerX, W / 2, 1e-6);
    const double h = aspect * w;
    const bool yOk = h <= H ? (centerY - h / 2 >= -1e-6 && centerY + h / 2 <= H + 1e-6)
                            : nearlyEqual(centerY, H / 2, 1e-6);
    return xOk && yOk;
}

// Looking for 12 passes over 123 and 12.5, then tries the next occurrence.
bool containsWholeNumber(const std::string& text, const std::string& token) {
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + 1)) {
        const std::size_t end = at + token.size();
        if (end == text.size() || !(std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.'))
            return true;
    }
    return false;
}

// The verdict line goes to the file only; standard output gets the report without it.
int finishLiveCameraCheck(const QString& reportPath, const std::function<int(QString*)>& check) {
    if (!refuseExistingReport(reportPath, "live3d")) return 2;
    QString report;
    const int failures = check(&report);
    const QString verdict = failures == 0 ? QStringLiteral("ALL PASS\n") : QStringLiteral("FAIL\n");
    const bool written = writeReportFile(reportPath, report + verdict);
    printToStdout(report);
    return exitCodeAfterWrite(failures == 0 ? 0 : 1, written);
}

int runLiveCameraCheck(const QStringList& arguments) {
    return finishLiveCameraCheck(arguments.at(2), [](QString* report) {
        return liveCameraCheck<LiveCameraNav, LiveFlybyCam>(report, qve::writeFlybyPath);
    });
}
