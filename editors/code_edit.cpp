/*
 * Keeps a line-number strip in step with a plain-text editor and bands the line the cursor is on.
 * The strip is a child widget laid over a left viewport margin; its paint event calls back into
 * the editor, which knows where the blocks lie. A change of the block count resets the margin,
 * scroll and repaint requests move or refresh the strip, and a resize gives it a new rectangle.
 */
#include "editors/code_edit.h"

#include "app/theme_manager.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPaintEvent>
#include <QTextBlock>

#include <algorithm>

namespace {

// The line-number strip over the editor's left viewport margin.
class Gutter : public QWidget {
public:
    explicit Gutter(CodeEdit* editor) : QWidget(editor), editor_(editor) {}
    QSize sizeHint() const override { return {editor_->gutterWidth(), 0}; }

protected:
    void paintEvent(QPaintEvent* event) override { editor_->paintGutter(event); }

private:
    CodeEdit* editor_;
};

} // namespace

CodeEdit::CodeEdit(QWidget* parent) : QPlainTextEdit(parent), gutter_(new Gutter(this)) {
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setTabStopDistance(4.0 * fontMetrics().horizontalAdvance(QLatin1Char(' ')));
    connect(this, &QPlainTextEdit::blockCountChanged, this, &CodeEdit::updateGutterWidth);
    connect(this, &QPlainTextEdit::updateRequest, this, &CodeEdit::updateGutter);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &CodeEdit::highlightCurrentLine);
    // The band's colour is stored in the extra selection and has to be rebuilt; the gutter picks
    // its colours while painting, so a repaint is enough.
    connect(ThemeManager::instance(), &ThemeManager::themeChanged, this, [this] {
        highlightCurrentLine();
        gutter_->update();
    });
    updateGutterWidth(0);
    highlightCurrentLine();
}

// Counts digits by dividing by ten: 100 lines go 100, 10, 1, which gives three digits.
int CodeEdit::gutterWidth() const {
    int digits = 1;
    for (int n = std::max(1, blockCount()); n >= 10; n /= 10) ++digits;
    return digits * fontMetrics().horizontalAdvance(QLatin1Char('9')) + 12;
}

void CodeEdit::updateGutterWidth(int) { setViewportMargins(gutterWidth(), 0, 0, 0); }

void CodeEdit::updateGutter(const QRect& rect, int dy) {
    // A scroll shifts the pixels already drawn and repaints just the uncovered part.
    if (dy != 0)
        gutter_->scroll(0, dy);
    else
        gutter_->update(0, rect.y(), gutterWidth(), rect.height());
    if (rect.contains(viewport()->rect())) updateGutterWidth(0);
}

void CodeEdit::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    const QRect r = contentsRect();
    // No layout manages the strip, so it is placed by hand.
    gutter_->setGeometry(QRect(r.left(), r.top(), gutterWidth(), r.height()));
}

void CodeEdit::highlightCurrentLine() {
    QList<QTextEdit::ExtraSelection> extra;
    if (!isReadOnly()) {
        const bool dark = ThemeManager::instance()->isDark();
        QTextEdit::ExtraSelection band;
        band.format.setBackground(dark ? QColor(51, 54, 61) : QColor(232, 237, 244));
        band.format.setProperty(QTextFormat::FullWidthSelection, true);
        band.cursor = textCursor();
        // Without this the band would extend over the lines of a selection.
        band.cursor.clearSelection();
        extra.append(band);
    }
    setExtraSelections(extra);
}

void CodeEdit::paintGutter(QPaintEvent* event) {
    const bool dark = ThemeManager::instance()->isDark();
    QPainter painter(gutter_);
    painter.fillRect(event->rect(), dark ? QColor(48, 51, 57) : QColor(216, 220, 226));
    painter.setPen(dark ? QColor(130, 135, 145) : QColor(110, 115, 125));
    painter.setFont(font());
    const int width = gutterWidth() - 5;
    const int lineHeight = fontMetrics().height();
    QTextBlock block = firstVisibleBlock();
    // Block geometry is in document coordinates; contentOffset moves it to the viewport. From
    // there the next top is the previous bottom, and the walk ends below the area being repainted.
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    int bottom = top + qRound(blockBoundingRect(block).height());
    while (block.isValid() && top <= event->rect().bottom()) {
        if (block.isVisible() && bottom >= event->rect().top())
            painter.drawText(0, top, width, lineHeight, Qt::AlignRight, QString::number(block.blockNumber() + 1));
        block = block.next();
        top = bottom;
        bottom = top + qRound(blockBoundingRect(block).height());
    }
}
