#include "selftest/check_undo_flyby.h"

#include "app/dialogs.h"
#include "editors/flyby_editor.h"
#include "editors/flyby_script_file.h"
#include "selftest/check_harness.h"
#include "selftest/check_inputs.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <memory>

int runUndoFlybyCheck(const QStringList& arguments) {
    // No one is there to answer: a question the editor would ask (whether
    // an edit may replace a script it cannot hold whole) is cancelled
    // instead of waiting for ever.
    Dialogs::ScriptedAnswerer noUser;
    int total = 0;
    for (int i = 2; i < arguments.size(); ++i) {
        const QString& path = arguments.at(i);
        QByteArray bytes;
        QString problem;
        if (!readCheckInput(path, kFlybyScriptKind, bytes, problem, QStringLiteral("cannot read ") + path)) {
            printToStderr(problem + QLatin1Char('\n'));
            ++total;
            continue;
        }
        const QString text = QString::fromUtf8(bytes);
        auto editor = std::make_unique<FlybyEditor>();
        editor->setBackdrop(QImage(400, 200, QImage::Format_RGB888), 4000, 2000);
        editor->setScriptText(text, true);
        QString report;
        const int failures = editor->selftestUndoRedo(&report);
        const QString name = QFileInfo(path).fileName();
        if (failures != 0) {
            printToStderr(QStringLiteral("  %1:\n%2").arg(name, report));
            total += failures;
        } else {
            printToStdout(QStringLiteral("  %1 undo/redo OK\n").arg(name, -34));
        }
    }
    printToStdout(QStringLiteral("undo-flyby: %1\n").arg(total == 0 ? "OK" : "FAILED"));
    return total == 0 ? 0 : 1;
}
