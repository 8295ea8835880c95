// The script editor's text area: a plain-text editor in the system's fixed
// font with line numbers in a strip on its left (the gutter, one digit
// wider per power of ten of the line count) and the current line banded.
// Colours follow ThemeManager::isDark when they are applied.
#pragma once

#include <QPlainTextEdit>

class QPaintEvent;
class QResizeEvent;

class CodeEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit CodeEdit(QWidget* parent = nullptr);

    // Digits of max(1, line count) times the width of "9", plus 12 px.
    int gutterWidth() const;
    QWidget* gutter() const { return gutter_; }
    // The gutter's paint event: the visible line numbers.
    void paintGutter(QPaintEvent* event);

public slots:
    void updateGutterWidth(int blockCount);
    void updateGutter(const QRect& rect, int dy);
    void highlightCurrentLine();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* gutter_ = nullptr;
};
