/*
 * Colours flyby script text one block at a time by running regular expressions over it and giving
 * each match a format. buildRules fills rules_ and comment_ with colours for the current theme,
 * and highlightBlock only reads them, so they must be rebuilt before a rehighlight.
 */
#include "editors/flyby_highlighter.h"

#include "app/theme_manager.h"

#include <QColor>
#include <QFont>

FlybyHighlighter::FlybyHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {
    buildRules();
    connect(ThemeManager::instance(), &ThemeManager::themeChanged, this, [this] {
        buildRules();
        rehighlight();
    });
}

const QStringList& FlybyHighlighter::keywords() {
    static const QStringList words = {
        "moveto", "zoomto", "flyto",  "flyin", "zoom",    "zoomd",      "pan",        "panl",
        "panr",   "pant",   "panb",   "hold",  "roll",    "sway",       "amp",        "period",
        "setfps", "ease",   "motion", "reset", "home",    "repeat",     "end",        "update",
        "write",  "writeln", "path_start", "path_begin", "path_end", "waypoint", "stay"};
    return words;
}

void FlybyHighlighter::buildRules() {
    const bool dark = ThemeManager::instance()->isDark();
    // buildRules runs again on a theme change; without the clear, the old theme's rules would pile
    // up.
    rules_.clear();
    // One alternation gives every keyword the same colour as a rule per word would.
    QTextCharFormat keyword;
    keyword.setFontWeight(700);
    keyword.setForeground(dark ? QColor(120, 190, 255) : QColor(20, 90, 170));
    // The word boundaries make zoomd match as a whole although zoom stands first in the
    // alternation, and keep end from matching inside path_end.
    rules_.push_back({QRegularExpression(QStringLiteral("\\b(?:%1)\\b").arg(keywords().join('|'))), keyword});
    QTextCharFormat key;
    key.setForeground(dark ? QColor(200, 160, 90) : QColor(140, 85, 10));
    // setFormat replaces a format whole, so in zoom=2 the word zoom ends up in the key colour and
    // without the keyword's bold.
    rules_.push_back({QRegularExpression(QStringLiteral("\\b[A-Za-z_]+(?==)")), key});
    QTextCharFormat number;
    number.setForeground(dark ? QColor(180, 220, 150) : QColor(40, 110, 45));
    rules_.push_back({QRegularExpression(QStringLiteral("\\b\\d+(\\.\\d+)?\\b")), number});
    QTextCharFormat comment;
    comment.setFontItalic(true);
    comment.setForeground(dark ? QColor(120, 130, 120) : QColor(105, 115, 105));
    comment_ = {QRegularExpression(QStringLiteral("#[^\\n]*")), comment};
}

void FlybyHighlighter::highlightBlock(const QString& text) {
    auto apply = [&](const Rule& rule) {
        for (auto it = rule.pattern.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            if (m.capturedLength() > 0) setFormat(int(m.capturedStart()), int(m.capturedLength()), rule.format);
        }
    };
    for (const Rule& r : rules_) apply(r);
    apply(comment_);
}
