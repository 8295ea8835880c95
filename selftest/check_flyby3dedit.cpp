/*
 * Loads a script into a flyby editor that is never shown, takes the generated script back and
 * compares the two parsed paths. It then goes through the preview windows and the editor's own
 * interaction checks, and finally deletes waypoints by simulated key presses. One editor serves
 * all stages, so the script is loaded again after the interaction checks, which may leave changes
 * behind. The deletions come last because nothing restores the path after them. Findings are
 * counted in t for the load and panel stages and in w for the deletions, and either one makes the
 * run fail.
 */
#include "selftest/check_flyby3dedit.h"

#include "animation/flight_compile.h"
#include "animation/flight_path.h"
#include "app/dialogs.h"
#include "editors/flyby_editor.h"
#include "editors/flyby_script_file.h"
#include "selftest/check_harness.h"
#include "selftest/check_inputs.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QKeyEvent>

#include <cmath>
#include <memory>

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Clears the path first, so a reused variable carries nothing over from an earlier parse. The
// error text is written on failure only and may be null; after a success it still holds whatever
// it held before.
bool parse(const QString& text, qve::FlightPath& path, QString* error) {
    path = qve::FlightPath();
    std::string message;
    const bool ok = qve::parseFlightPath(text.toStdString(), path, &message);
    if (!ok && error) *error = qs(message);
    return ok;
}

// Counts the frames a path expands to. An expansion error is dropped here, because the caller only
// compares the counts of two paths.
size_t poseCount(const qve::FlightPath& path) {
    std::vector<qve::Camera3D> frames;
    std::string error;
    qve::expandFlightPath(path, frames, &error);
    return frames.size();
}

// Compares two texts exactly, white space included. A mismatch prints both and adds one to the
// caller's counter, so several calls can share one total.
void differs(int& count, const QString& label, const std::string& in, const std::string& out) {
    if (in == out) return;
    printToStderr(QStringLiteral("  %1 differs:\n    in  [%2]\n    out [%3]\n").arg(label, qs(in), qs(out)));
    ++count;
}

// sendEvent delivers the key before it returns, so the caller can read the edited script on the
// next line. It also leaves ownership with the sender, which is why the event can live on the
// stack.
void pressDelete(QWidget* widget) {
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, QString(), false, 1);
    QApplication::sendEvent(widget, &del);
}

// The two real deletions, one through the depth view and one through the
// image canvas; the free-form text and the comments must survive both.
int editsSurvive(FlybyEditor& editor, const qve::FlightPath& in, const EditorScriptSource& script) {
    int w = 0;
    FlybyPlanView* view = editor.planView();
    if (!view) {
        printToStderr(QStringLiteral("  no depth view to drive an edit through\n"));
        return 1;
    }
    // The count the deletion is measured against: with 5 waypoints the depth view must leave 4,
    // and the canvas after it 3. The caller comes here only when the generated path has waypoints.
    const size_t before = in.waypoints.size();
    view->setSelected(1);
    pressDelete(view);
    // The result is judged from the script the editor now generates, parsed afresh, so an edit
    // that changes the view but never reaches the text is caught.
    qve::FlightPath edited;
    QString error;
    if (!parse(script(editor), edited, &error)) {
        printToStderr(QStringLiteral("  after an edit the script does not parse: %1\n").arg(error));
        return 1;
    }
    if (edited.waypoints.size() != before - 1) {
        printToStderr(QStringLiteral("  edit did not take: %1 waypoints -> %2 (expected %3)\n")
                          .arg(before)
                          .arg(edited.waypoints.size())
                          .arg(before - 1));
        ++w;
    }
    differs(w, QStringLiteral("regionA after a depth-view edit"), in.regionA, edited.regionA);
    differs(w, QStringLiteral("regionB after a depth-view edit"), in.regionB, edited.regionB);
    if (std::abs(edited.scene.depthScale - in.scene.depthScale) > 1e-6 ||
        std::abs(edited.render.structure3d - in.render.structure3d) > 1e-6) {
        printToStderr(QStringLiteral("  scene settings changed across an edit\n"));
        ++w;
    }
    // A path of one waypoint is empty by now, so there is nothing left for the canvas to delete.
    // Going on would also make the unsigned between - 1 wrap round at zero.
    if (edited.waypoints.empty()) return w;

    FlybyCanvas* canvas = editor.canvas();
    if (!canvas) {
        printToStderr(QStringLiteral("  no canvas to drive the second delete path\n"));
        return w + 1;
    }
    const size_t between = edited.waypoints.size();
    canvas->setSelected(1);
    pressDelete(canvas);
    qve::FlightPath after;
    if (!parse(script(editor), after, &error)) {
        printToStderr(QStringLiteral("  after a canvas edit the script does not parse: %1\n").arg(error));
        return w + 1;
    }
    if (after.waypoints.size() != between - 1) {
        printToStderr(QStringLiteral("  canvas delete did not take: %1 -> %2\n").arg(between).arg(after.waypoints.size()));
        ++w;
    }
    // Compared with the original input and not with the state after the first deletion, so damage
    // from either edit shows.
    differs(w, QStringLiteral("regionA after a canvas edit"), in.regionA, after.regionA);
    differs(w, QStringLiteral("regionB after a canvas edit"), in.regionB, after.regionB);
    differs(w, QStringLiteral("header after edits"), in.header, after.header);
    // A deletion shifts the indices, so a remaining waypoint is matched to its original by pz
    // within 1e-9. It has lost its comment when its own is empty and the original at that pz had
    // one. The break keeps this to one finding for each remaining waypoint.
    for (const qve::FlightWaypoint& kept : after.waypoints) {
        if (!kept.comment.empty()) continue;
        for (const qve::FlightWaypoint& original : in.waypoints) {
            if (std::abs(original.posZ - kept.posZ) <= 1e-9 && !original.comment.empty()) {
                printToStderr(QStringLiteral("  waypoint at pz=%1 lost its comment\n").arg(kept.posZ));
                ++w;
                break;
            }
        }
    }
    return w;
}

} // namespace

// Only whole-line comments count: "  # note" does, a "#" after other text on the line does not.
// Trimming also removes the carriage return of Windows line ends.
int countCommentLines(const QString& text) {
    int count = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (line.trimmed().startsWith(QLatin1Char('#'))) ++count;
    return count;
}

int runFlyby3DEditSelfTest(const QString& path, const EditorScriptSource& regenerate) {
    // No one is there to answer: a question the editor would ask (whether
    // an edit may replace a script it cannot hold whole) is cancelled
    // instead of waiting for ever.
    Dialogs::ScriptedAnswerer noUser;
    // An empty function tests false, so leaving the argument out selects the editor's own
    // fullScript.
    const EditorScriptSource script =
        regenerate ? regenerate : EditorScriptSource([](const FlybyEditor& e) { return e.fullScript(); });
    QByteArray bytes;
    QString problem;
    if (!readCheckInput(path, kFlybyScriptKind, bytes, problem, QStringLiteral("cannot read ") + path)) {
        printToStderr(QStringLiteral("flyby3dedit: %1\n").arg(problem));
        return 2;
    }
    const QString input = QString::fromUtf8(bytes);
    qve::FlightPath in;
    QString error;
    if (!parse(input, in, &error)) {
        printToStderr(QStringLiteral("flyby3dedit: parse failed: %1\n").arg(error));
        return 1;
    }

    auto editor = std::make_unique<FlybyEditor>();
    // The backdrop is set before the script is loaded. The image is there for its size and format;
    // its pixels are never filled in.
    editor->setBackdrop(QImage(400, 200, QImage::Format_RGB888), 4000, 2000);
    editor->setScriptText(input, true);
    const QString out = script(*editor);

    // The comment counts are printed for the reader and do not enter the exit code. With 12 lines
    // in and 10 out the message says 2 LOST. The comparisons that decide the result work on the
    // parsed paths further down.
    const int commentsIn = countCommentLines(input), commentsOut = countCommentLines(out);
    if (commentsIn != commentsOut)
        printToStderr(QStringLiteral("  comment lines: %1 in -> %2 out (%3 LOST)\n")
                          .arg(commentsIn)
                          .arg(commentsOut)
                          .arg(commentsIn - commentsOut));
    printToStdout(QStringLiteral("flyby3dedit: text %1 lines -> %2, comments %3 -> %4\n")
                      .arg(input.split(QLatin1Char('\n')).size())
                      .arg(out.split(QLatin1Char('\n')).size())
                      .arg(commentsIn)
                      .arg(commentsOut));

    // The parsed output is more than one side of the comparison: its waypoints and start also give
    // the expected values for the preview windows below.
    qve::FlightPath generated;
    if (!parse(out, generated, &error)) {
        printToStderr(QStringLiteral("flyby3dedit: the editor produced something that does not parse: %1\n%2\n")
                          .arg(error, out));
        return 1;
    }

    int t = 0;
    differs(t, QStringLiteral("regionA (free-form before the block)"), in.regionA, generated.regionA);
    differs(t, QStringLiteral("regionB (free-form after the block)"), in.regionB, generated.regionB);
    if (in.waypoints.size() != generated.waypoints.size()) {
        printToStderr(QStringLiteral("  waypoint count %1 -> %2\n").arg(in.waypoints.size()).arg(generated.waypoints.size()));
        ++t;
    }
    if (std::abs(in.scene.depthScale - generated.scene.depthScale) > 1e-6 ||
        std::abs(in.scene.starDepthScale - generated.scene.starDepthScale) > 1e-6 ||
        std::abs(in.render.structure3d - generated.render.structure3d) > 1e-6 ||
        std::abs(in.stars.plane - generated.stars.plane) > 1e-6) {
        printToStderr(QStringLiteral("  scene / render settings changed\n"));
        ++t;
    }
    const size_t framesIn = poseCount(in), framesOut = poseCount(generated);
    if (framesIn != framesOut) {
        printToStderr(QStringLiteral("  frame count %1 -> %2\n").arg(framesIn).arg(framesOut));
        ++t;
    }

    // The point-preview windows, one per selection.
    const int n = int(generated.waypoints.size());
    // Selections run from 0 to n, so there is one more than there are waypoints. The window is
    // half open, from up to but not including to, and is cut at both ends. With n = 5, selection 0
    // gives waypoints 0 to 1, selection 3 gives 2 to 4 and selection 5 gives waypoint 4 alone.
    for (int sel = 0; sel <= n; ++sel) {
        const int from = std::max(0, sel - 1), to = std::min(sel + 2, n);
        const qve::FlightPath window = editor->windowedFlight(from, to);
        if (int(window.waypoints.size()) != to - from) {
            printToStderr(QStringLiteral("  window(sel=%1) has %2 waypoints, expected %3\n")
                              .arg(sel)
                              .arg(window.waypoints.size())
                              .arg(to - from));
            ++t;
        }
        if (!window.waypoints.empty()) {
            // A window must open where the flight stands before its first waypoint. That is the
            // path's own start when from is 0, otherwise the waypoint before it: with from = 2 the
            // expected pz is that of waypoints[1]. An empty window has no such opening to test.
            const double want = from == 0 ? generated.start.posZ : generated.waypoints[from - 1].posZ;
            if (std::abs(window.start.posZ - want) > 1e-9) {
                printToStderr(QStringLiteral("  window(sel=%1) opens at pz=%2, expected %3\n")
                                  .arg(sel)
                                  .arg(window.start.posZ)
                                  .arg(want));
                ++t;
            }
        }
        // A window must hold the bare waypoints. Free-form text or a header carried into it would
        // belong to the whole script and not to the previewed stretch.
        if (!window.regionA.empty() || !window.regionB.empty() || !window.header.empty()) {
            printToStderr(QStringLiteral("  window(sel=%1) leaked a free-form region\n").arg(sel));
            ++t;
        }
    }

    QString report;
    // The editor returns its number of failures and fills the report. The number is added to t, so
    // each of them counts towards the result.
    const int v = editor->selftestInteraction3d(&report);
    if (v != 0) {
        printToStderr(QStringLiteral("  scene panel:\n%1").arg(report));
        t += v;
    }
    printToStdout(QStringLiteral("flyby3dedit: scene sliders -> depth view %1\n").arg(v == 0 ? "OK" : "FAILED"));
    // Loads the input again so that the next stage starts from the script and not from whatever
    // the slider check left.
    editor->setScriptText(input, true);

    // The field check is asked for 2, so it runs only when the path has at least two waypoints.
    // With one waypoint it is skipped, and the reload above still serves the deletions.
    if (n > 1) {
        report.clear();
        const int f = editor->selftestFields3d(2, &report);
        if (f != 0) {
            printToStderr(QStringLiteral("  waypoint parameters do not persist:\n%1").arg(report));
            t += f;
        }
        printToStdout(QStringLiteral("flyby3dedit: waypoint param persistence %1\n").arg(f == 0 ? "OK" : "FAILED"));
        editor->setScriptText(input, true);
    }

    // Runs last because it removes waypoints from the shared editor. Without waypoints there is
    // nothing to delete, and the summary says "n/a" instead of claiming that the edits survived.
    const int w = n > 0 ? editsSurvive(*editor, in, script) : 0;
    printToStdout(QStringLiteral("flyby3dedit: %1 waypoints, %2 frames, regionA %3 B %4 chars, edit-survives %5, %6\n")
                      .arg(n)
                      .arg(framesOut)
                      .arg(generated.regionA.size())
                      .arg(generated.regionB.size())
                      .arg(n == 0 ? "n/a" : (w != 0 ? "NO" : "yes"))
                      .arg(t + w == 0 ? "OK" : "FAILED"));
    return t + w != 0 ? 1 : 0;
}
