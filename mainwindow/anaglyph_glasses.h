// A drawing of red/cyan glasses whose lenses show, in four bands from
// bright to dark, the colour the engine's anaglyph composition gives a grey
// pixel seen by that eye only, for the current mode and channel gains. The
// shapes are laid out in a 320 x 158 design space and scaled to the widget.
#pragma once

#include <QColor>
#include <QWidget>

class AnaglyphGlasses : public QWidget {
    Q_OBJECT
public:
    explicit AnaglyphGlasses(QWidget* parent = nullptr);
    ~AnaglyphGlasses() override;
    QSize sizeHint() const override;

    // Nothing happens when all four equal the stored ones (gains compared
    // fuzzily); otherwise stores them and repaints.
    void setAnaglyph(int mode, double red, double green, double blue);

    int mode() const { return mode_; }
    double redGain() const { return red_; }
    double greenGain() const { return green_; }
    double blueGain() const { return blue_; }

    // The colour of grey value v on the lens of one eye.
    static QColor lensColor(int mode, double red, double green, double blue, double v, bool leftEye);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int mode_ = 0;
    double red_ = 1.0;
    double green_ = 1.0;
    double blue_ = 1.0;
};
