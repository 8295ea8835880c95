/*
 * Builds a modal form with two path fields, one per image, and hands back whatever text they hold.
 * The constructor creates both fields, pathRow wraps each with a Browse button, and the accessors
 * read the fields directly. Load closes the dialog without looking at the paths.
 */
#include "windows/load_starless_stars_dialog.h"

#include "app/dialogs.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

LoadStarlessStarsDialog::LoadStarlessStarsDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Load Stars + Starless"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral("Load a starless image and its matching stars-only image (the two layers a "
                                            "PI starless+stars project stores separately)."),
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    starlessField_ = new QLineEdit(this);
    starlessField_->setObjectName(QStringLiteral("starlessPath"));
    starsField_ = new QLineEdit(this);
    starsField_->setObjectName(QStringLiteral("starsPath"));
    auto* form = new QFormLayout;
    // The fields need their object names before this call, because pathRow derives the button name
    // from them: starlessPath gives starlessPathBrowse.
    form->addRow(QStringLiteral("Starless image:"), pathRow(starlessField_));
    form->addRow(QStringLiteral("Stars only image:"), pathRow(starsField_));
    layout->addLayout(form);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    box->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Load"));
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);
}

QWidget* LoadStarlessStarsDialog::pathRow(QLineEdit* field)
{
    auto* row = new QWidget(this);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    field->setParent(row);
    field->setMinimumWidth(360);
    h->addWidget(field, 1);
    auto* browse = new QPushButton(QStringLiteral("Browse..."), row);
    browse->setObjectName(field->objectName() + QStringLiteral("Browse"));
    // Push buttons in a QDialog are auto-default, so without this Enter in a path field could open
    // the file chooser instead of pressing Load.
    browse->setAutoDefault(false);
    h->addWidget(browse);
    // The lambda keeps the field pointer; field and button share the row as parent and are
    // destroyed with it.
    connect(browse, &QPushButton::clicked, this, [this, field] {
        const QString chosen =
            Dialogs::getOpenFileName(this, QStringLiteral("Select Image"), field->text(),
                                     QStringLiteral("Images (*.xisf *.png *.jpg *.jpeg *.tif *.tiff *.bmp);;All files (*)"));
        // Cancelling the chooser yields an empty string, and the path already in the field is
        // kept.
        if (!chosen.isEmpty())
            field->setText(chosen);
    });
    return row;
}

QString LoadStarlessStarsDialog::starlessPath() const { return starlessField_->text(); }
QString LoadStarlessStarsDialog::starsPath() const { return starsField_->text(); }
