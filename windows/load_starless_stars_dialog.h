// "Load Stars + Starless": asks for a starless image and its matching
// stars-only image. The paths come back exactly as typed or chosen; the
// caller refuses empty ones and loads the pair.
#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;

class LoadStarlessStarsDialog : public QDialog {
    Q_OBJECT
public:
    explicit LoadStarlessStarsDialog(QWidget* parent = nullptr);

    QString starlessPath() const;
    QString starsPath() const;

private:
    QWidget* pathRow(QLineEdit* field);

    QLineEdit* starlessField_ = nullptr;
    QLineEdit* starsField_ = nullptr;
};
