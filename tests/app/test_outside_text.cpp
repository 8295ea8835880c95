// Outside texts in tooltips: whatever the text, the tooltip shows it as
// written, and a text Qt would show literally anyway is left as it is.
#include "app/outside_text.h"

#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

// What a tooltip shows of its text: Qt draws it as rich text when it
// looks like markup.
QString shownInToolTip(const QString& tip) {
    if (!Qt::mightBeRichText(tip)) return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

TEST(OutsideText, ATooltipShowsEveryTextAsWritten) {
    struct Case {
        const char* text;
        bool unchanged;  // Qt shows it literally without help
    };
    const Case cases[] = {
        {"/home/me/M42 final.xisf", true},
        {"Starless: /w/sl.tif\nStars: /w/st.tif", true},
        {"Tom & Jerry", true},
        {"<h1>BIG</h1>", false},
        {"<img src=\"/etc/passwd\">", false},
        {"<b>bold</b>.qvproj", false},
        {"a &lt; b", false},
        {"\"<i>x</i>\" is not in the object catalog\nsecond <b>line</b> & more", false},
        {"<qt>already</qt>", false},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        SCOPED_TRACE(c.text);
        const QString tip = plainToolTip(text);
        EXPECT_EQ(shownInToolTip(tip), text) << tip.toStdString();
        EXPECT_EQ(tip == text, c.unchanged);
    }
}

}  // namespace
