// "--selftest-scriptidentity": the flyby editor's script generation is a
// fixed point. A script the editor generated, loaded back, generates the
// same text again; run over any number of script files.
#include "selftest/check_harness.h"
#include "selftest/subsystem_checks.h"

#include "editors/flyby_editor.h"
#include "editors/flyby_script_file.h"
#include "selftest/check_inputs.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <algorithm>

ScriptGeneration realScriptGeneration() {
    return [](FlybyEditor& editor, const QString& text) {
        editor.setScriptText(text, true);
        return editor.fullScript();
    };
}

int scriptIdentityCheck(const QStringList& files, const ScriptGeneration& generate, CheckOutput* output) {
    int failures = 0;
    for (const QString& path : files) {
        QByteArray bytes;
        QString problem;
        if (!readCheckInput(path, kFlybyScriptKind, bytes, problem, QStringLiteral("cannot read ") + path)) {
            output->err += problem + QLatin1Char('\n');
            ++failures;
            continue;
        }
        const QString text = QString::fromUtf8(bytes);
        // Both generations in one editor, as a user reloads a script: what
        // a load leaves behind shows in the second.
        FlybyEditor editor(nullptr);
        // A small backdrop declared as a 4000 x 2000 image, so the editor
        // scales coordinates as it does for a real photograph.
        QImage backdrop(400, 200, QImage::Format_RGB888);
        backdrop.fill(Qt::black);
        editor.setBackdrop(backdrop, 4000, 2000);
        const QString first = generate(editor, text);
        const QString second = generate(editor, first);
        const QString name = QFileInfo(path).fileName();
        // Blank lines are neither counted nor listed: a difference shows as
        // the first line whose text differs, not as a shifted blank.
        const QStringList a = first.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (first == second) {
            output->out += QString::asprintf("  %-34s identity OK (%d lines)\n", name.toLocal8Bit().constData(),
                                             int(a.size()));
            continue;
        }
        ++failures;
        output->err += QString::asprintf("  %s: NOT an identity\n", name.toLocal8Bit().constData());
        const QStringList b = second.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
            const QString one = a.value(i), two = b.value(i);
            if (one == two) continue;
            output->err += QString::asprintf("    line %d:\n      1st [%s]\n      2nd [%s]\n", int(i + 1),
                                             one.toLocal8Bit().constData(), two.toLocal8Bit().constData());
        }
    }
    output->out += QStringLiteral("scriptidentity: %1\n").arg(failures == 0 ? QStringLiteral("OK") : QStringLiteral("FAILED"));
    return failures;
}

int runScriptIdentityCheck(const QStringList& arguments) {
    CheckOutput output;
    // Lines go out as they would while running: the per-file lines on their
    // streams, the verdict last.
    const int failures = scriptIdentityCheck(arguments.mid(2), realScriptGeneration(), &output);
    const int verdictAt = output.out.lastIndexOf(QStringLiteral("scriptidentity: "));
    printToStdout(output.out.left(verdictAt));
    printToStderr(output.err);
    printToStdout(output.out.mid(verdictAt));
    return failures == 0 ? 0 : 1;
}
