// Syntax colours of the flyby script language: keywords, key names before
// "=", numbers, then comments from "#" to the line end. Rules apply in that
// order, later ones over earlier ones where they overlap. The formats follow
// ThemeManager::isDark and are rebuilt, with a full rehighlight, when the
// theme changes.
#pragma once

#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

#include <vector>

class QTextDocument;

class FlybyHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit FlybyHighlighter(QTextDocument* document);

    // The keywords, in the order they are coloured.
    static const QStringList& keywords();

protected:
    void highlightBlock(const QString& text) override;

private:
    struct Rule {
        QRegularExpression pattern;
        QTextCharFormat format;
    };
    void buildRules();

    std::vector<Rule> rules_;
    Rule comment_;
};
