/*
 * Builds the status lines of the flyby editors by running the script or flight through the
 * validator or camera expansion and wording the result. Flights are expanded into poses, whose
 * number gives the frames and, divided by the frame rate, the seconds; 2.5D scripts get both from
 * the validator. Only the first error or warning is shown in full.
 */
#include "editors/flyby_status.h"

#include "animation/flight_compile.h"
#include "animation/flyby_script.h"

#include <algorithm>

namespace {

QString seconds(double s) { return QString::number(s, 'f', 1); }

} // namespace

QString flightWarningSuffix(const std::vector<std::string>& problems, int leadSpaces) {
    if (problems.empty()) return {};
    QString out = QString(leadSpaces, QLatin1Char(' ')) + QStringLiteral("Warning - ") +
                  QString::fromStdString(problems.front());
    // Three problems show the first and then "(+2 more)".
    if (problems.size() >= 2) out += QStringLiteral(" (+%1 more)").arg(problems.size() - 1);
    return out;
}

QString flybyStatus3D(const qve::FlightPath& flight) {
    std::vector<qve::Camera3D> poses;
    // No error text is requested here; what the line warns of comes from checkFlight3DPath.
    qve::expandFlightPath(flight, poses, nullptr);
    const int n = int(poses.size());
    return QStringLiteral("%1 waypoints  -  %2 frames  (~%3 s)")
               .arg(flight.waypoints.size() + 1)
               .arg(n)
               .arg(seconds(double(n) / std::max(flight.fps, 1))) +
           flightWarningSuffix(qve::checkFlight3DPath(flight), 3);
}

QString flybyStatus2D(const QString& script, int pointCount, int width, int height, int fps) {
    if (script.isEmpty()) return QStringLiteral("No path yet.");
    std::vector<qve::QVFlybyError> errors;
    int frames = 0;
    double secs = 0.0;
    const bool ok =
        qve::validateFlybyScript(script.toStdString(), width, height, fps, errors, &frames, &secs, 0, 0);
    // Counts are shown only when the validator both succeeds and lists no errors.
    if (ok && errors.empty())
        return QStringLiteral("%1 points  -  %2 frames  (~%3 s)").arg(pointCount).arg(frames).arg(seconds(secs));
    if (errors.empty()) return QStringLiteral("invalid path");
    return QStringLiteral("Error: %1").arg(QString::fromStdString(errors.front().message));
}

QString flybyScriptStatus(const QString& text, int width, int height, int fps) {
    if (text.trimmed().isEmpty()) return QStringLiteral("Empty - the built-in push-in loop will play.");
    const std::string utf8 = text.toStdString();
    // Tested before the image size, because a 3D flight can be judged without an open image.
    if (qve::isFlight3DScript(utf8)) {
        qve::FlightPath flight;
        std::string error;
        if (!qve::parseFlightPath(utf8, flight, &error))
            return QStringLiteral("3D flight - %1").arg(QString::fromStdString(error));
        std::vector<qve::Camera3D> poses;
        // Parsing and expansion fail separately: a script may parse as a flight and still report
        // an error when its poses are made.
        error.clear();
        qve::expandFlightPath(flight, poses, &error);
        if (!error.empty()) return QStringLiteral("3D flight, free-form code - %1").arg(QString::fromStdString(error));
        const int n = int(poses.size());
        // The suffix is joined on after the arg calls, so a "%1" inside a problem's text is not
        // replaced.
        return QStringLiteral("Valid 3D flight: %1 frames (~%2 s).").arg(n).arg(seconds(double(n) / std::max(1, flight.fps))) +
               flightWarningSuffix(qve::checkFlight3DPath(flight), 2);
    }
    if (width < 1 || height < 1) return QStringLiteral("Open an image to validate against its size.");
    std::vector<qve::QVFlybyError> errors;
    int frames = 0;
    double secs = 0.0;
    const bool ok = qve::validateFlybyScript(utf8, width, height, fps, errors, &frames, &secs, 0, 0);
    if (errors.empty())
        return ok ? QStringLiteral("Valid: %1 frames (~%2 s).").arg(frames).arg(seconds(secs))
                  : QStringLiteral("Script produced no frames.");
    return QStringLiteral("Line %1: %2").arg(errors.front().line).arg(QString::fromStdString(errors.front().message));
}
