// Texts from outside the program (typed names, file names and paths,
// network replies) shown in a tooltip, which Qt would render as rich text
// when the text looks like markup. Labels that show such texts take
// Qt::PlainText instead; a tooltip has no format of its own.
#pragma once

#include <QString>
#include <QTextDocument>

// The text unchanged when Qt would show it literally anyway; otherwise the
// same text escaped inside a rich-text frame, line breaks kept.
inline QString plainToolTip(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    QString html = text.toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return QStringLiteral("<qt>") + html + QStringLiteral("</qt>");
}
