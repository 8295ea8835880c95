// "--selftest-scriptidentity": the flyby editor's script generation is a
// fixed point. A script the editor generated, loaded back, generates the
// same text again; run over any number of script files.
#include "selftest/check_harness.h"
#include "selftest/subsystem_checks.h"

#include "editors/flyby_editor.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>

ScriptGeneration realScriptGeneration() {
    return [](const QString& text) {
        FlybyEditor editor(nullptr);
        // A small backdrop declared as a 4000 x 2000 image, so the editor
        // scales coordinates as it does for a real photograph.
        QImage backdrop(400, 200, QImage::Format_RGB888);
        backdrop.fill(Qt::black);
        editor.setBackdrop(backdrop, 4000, 2000);
        editor.setScriptText(text, true);
        return editor.fullScript();
    };
}

int scriptIdentityCheck(const QStringList& files, const ScriptGeneration& generate, CheckOutput* output) {
    int failures = 0;
    for (const QString& path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            output->err += QString::asprintf("cannot read %s\n", path.toLocal8Bit().constData());
            ++failures;
            continue;
        }
        const QString text = QString::fromUtf8(file.readAll());
        const QString first = generate(text);
        const QString second = generate(first);
        const QString name = QFileInfo(path).fileName();
        const QStringList a = first.split(QLatin1Char('\n'));
        if (first == second) {
            output->out += QString::asprintf("  %-34s identity OK (%d lines)\n", name.toLocal8Bit().constData(),
                                             int(a.size()));
            continue;
        }
        ++failures;
        output->err += QString::asprintf("  %s: NOT an identity\n", name.toLocal8Bit().constData());
        const QStringList b = second.split(QLatin1Char('\n'));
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
