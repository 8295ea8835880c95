/*
 * Collects two image sizes in four spin boxes and hands them out through plain getters. It
 * converts nothing itself, and the getters return the boxes' values after Cancel too, so the
 * caller has to check the result of exec().
 */
#include "windows/scc_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// The range has to be set before the value: a new QSpinBox stops at 99, so a width of 1920 set
// first would be cut to 99. Sizes below 1 are raised to 1, which keeps a caller from dividing by
// zero.
QSpinBox* sizeBox(QWidget* parent, const char* name, int value)
{
    auto* box = new QSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setRange(1, 1000000);
    box->setSuffix(QStringLiteral(" px"));
    box->setValue(value);
    return box;
}

} // namespace

SccDialog::SccDialog(int width, int height, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Script Coordinates Converter"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral("Rescale the flyby path's literal x,y coordinates from one image size to "
                                            "another. Expressions and $variables are left unchanged."),
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* form = new QFormLayout;
    // Both pairs start from the same size, so confirming without an edit describes a scale of 1.
    scriptWidthBox_ = sizeBox(this, "scriptWidth", width);
    scriptHeightBox_ = sizeBox(this, "scriptHeight", height);
    newWidthBox_ = sizeBox(this, "newWidth", width);
    newHeightBox_ = sizeBox(this, "newHeight", height);
    form->addRow(QStringLiteral("Script width:"), scriptWidthBox_);
    form->addRow(QStringLiteral("Script height:"), scriptHeightBox_);
    form->addRow(QStringLiteral("New width:"), newWidthBox_);
    form->addRow(QStringLiteral("New height:"), newHeightBox_);
    layout->addLayout(form);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Only the label changes; the button keeps its Ok role and still triggers accepted.
    box->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Convert"));
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);
}

int SccDialog::scriptWidth() const { return scriptWidthBox_->value(); }
int SccDialog::scriptHeight() const { return scriptHeightBox_->value(); }
int SccDialog::newWidth() const { return newWidthBox_->value(); }
int SccDialog::newHeight() const { return newHeightBox_->value(); }
