// "Manual solve": the user clicks objects they recognise, names each one,
// and collects three or more reference points. The window fits nothing;
// the owner reads points() after exec() in every case (points survive
// Cancel) and fits the solution when the result is Accepted.
#pragma once

#include "app/tool_buttons.h"
#include "windows/reference_point.h"

#include <QDialog>
#include <QImage>
#include <QList>

#include <vector>

class ManualSolveCanvas;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

class ManualSolveWindow : public QDialog {
    Q_OBJECT
public:
    ManualSolveWindow(const QImage& image, int documentWidth, int documentHeight,
                      QList<ReferencePoint>* points, QWidget* parent = nullptr);
    ~ManualSolveWindow() override;

    QList<ReferencePoint> points() const;
    ManualSolveCanvas* canvas() const { return canvas_; }

    // The start size: 80 % of the available screen, at most 1200 x 820;
    // 1100 x 780 without a screen.
    static QSize initialSize();

public slots:
    void onAccept();
    void onReset();
    void refreshStatus();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitWindowToImage();
    void applyScaleField();
    QPointF canvasCentre() const;

    ManualSolveCanvas* canvas_ = nullptr;
    QLabel* countLabel_ = nullptr;
    QLabel* cursorLabel_ = nullptr;
    QLineEdit* scaleField_ = nullptr;
    QComboBox* qualityBox_ = nullptr;
    QToolButton* stretchButton_ = nullptr;
    QPushButton* okButton_ = nullptr;
    std::vector<ThemedToolButton> toolButtons_;
};
