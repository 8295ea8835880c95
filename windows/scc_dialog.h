// "Script Coordinates Converter": asks for the image size a flyby script's
// literal coordinates were written for and the size to rescale them to.
// The caller reads the four values after exec() and does the rescaling.
#pragma once

#include <QDialog>

class QSpinBox;

class SccDialog : public QDialog {
    Q_OBJECT
public:
    SccDialog(int width, int height, QWidget* parent = nullptr);

    int scriptWidth() const;
    int scriptHeight() const;
    int newWidth() const;
    int newHeight() const;

private:
    QSpinBox* scriptWidthBox_ = nullptr;
    QSpinBox* scriptHeightBox_ = nullptr;
    QSpinBox* newWidthBox_ = nullptr;
    QSpinBox* newHeightBox_ = nullptr;
};
