/*
 * Collects a sky position and an image scale, then asks for a solve by emitting solveRequested;
 * the solving is done by whoever receives that signal. The text fields are the shared state: a
 * name lookup or a picked suggestion writes its coordinates into them before the signal, and the
 * receiver reads them back through raDegrees, decDegrees and scaleArcsecPerPixel. The solver's
 * side reports through beginSolve, setProgress, setStatusText and finishSolve. A lookup can let
 * other events in while it runs, so lookupRunning_ refuses a second start and closedDuringLookup_
 * drops an answer that comes after closing.
 */
#include "windows/solve_dialog.h"

#include "app/collapsible_group_box.h"
#include "astrometry/label_catalog.h"
#include "astrometry/name_resolver.h"
#include "windows/object_name_match.h"
#include "windows/status_line.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSizePolicy>
#include <QStringListModel>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Sizes the array in onNameEdited and is the limit passed to matchObjectNames, so the two must
// stay equal. The popup shows 12 rows at a time and scrolls to the rest.
constexpr int kSuggestionCapacity = 16;
constexpr char kSolvedPrefix[] = "Solved:";

// The field's trimmed text as a number, and whether it is one.
double fieldNumber(const QLineEdit* field, bool* ok = nullptr)
{
    return field->text().trimmed().toDouble(ok);
}

QLineEdit* makeField(QWidget* parent, const char* objectName, const QString& placeholder,
                     const QString& tooltip = {})
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(objectName));
    field->setPlaceholderText(placeholder);
    if (!tooltip.isEmpty())
        field->setToolTip(tooltip);
    return field;
}

QLabel* wrappedLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

SolveDialog::SolveDialog(int imageWidth, int imageHeight, double raHint, double decHint, bool hintValid,
                         QWidget* parent)
    : QDialog(parent)
{
    Q_UNUSED(imageWidth);
    Q_UNUSED(imageHeight);
    setWindowTitle(QStringLiteral("Locate in the Sky"));
    setModal(true);
    setMinimumWidth(380);
    auto* layout = new QVBoxLayout(this);

    // Find by name.
    auto* nameSection = new CollapsibleGroupBox(QStringLiteral("Find by name"), this, false, true);
    nameSection->contentLayout()->addWidget(
        wrappedLabel(QStringLiteral("Enter the name of an astronomical object that appears in the image."), this));
    auto* nameRow = new QHBoxLayout;
    nameField_ = makeField(this, "nameField", QStringLiteral("object name, e.g. M45, NGC 7000, Andromeda"));
    nameRow->addWidget(nameField_, 1);
    nameLookupButton_ = new QPushButton(QStringLiteral("Find coordinates"), this);
    nameLookupButton_->setObjectName(QStringLiteral("nameLookupButton"));
    nameLookupButton_->setToolTip(QStringLiteral(
        "<html>Look up the object's coordinates (built-in catalog, SIMBAD online fallback) and solve "
        "immediately.</html>"));
    nameRow->addWidget(nameLookupButton_);
    nameSection->contentLayout()->addLayout(nameRow);
    auto* alternative = wrappedLabel(
        QStringLiteral("Alternatively, if you know the image's coordinates and/or the scale of the image, click "
                       "\"Advanced Search\" below and complete the corresponding fields."),
        this);
    alternative->setStyleSheet(QLatin1String(qvwin::kStatusNeutralStyle));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
    // A newly built policy has height-for-width switched off. Without this line the layout would
    // not ask how tall the wrapped text gets at a given width, and lines could be cut off.
    policy.setHeightForWidth(true);
    alternative->setSizePolicy(policy);
    nameSection->contentLayout()->addWidget(alternative);
    layout->addWidget(nameSection);

    // Advanced Search: closed at every opening, whatever was stored.
    advancedSection_ = new CollapsibleGroupBox(QStringLiteral("Advanced Search"), this, true, true);
    advancedSection_->setCollapsed(true);
    advancedSection_->contentLayout()->addWidget(
        wrappedLabel(QStringLiteral("Enter the image's approximate coordinates, and/or image scale in either Pixel "
                                    "size and Focal length, or in arcseconds/pixel."),
                     this));
    auto* form = new QFormLayout;
    raField_ = makeField(this, "raField", QStringLiteral("e.g. 56.75"));
    decField_ = makeField(this, "decField", QStringLiteral("e.g. 24.12"));
    pixelSizeField_ = makeField(this, "pixelSizeField", QStringLiteral("e.g. 3.76"),
                                QStringLiteral("Camera pixel size, in microns."));
    focalLengthField_ = makeField(this, "focalLengthField", QStringLiteral("e.g. 600"),
                                  QStringLiteral("Telescope or lens focal length, in millimeters."));
    resolutionField_ = makeField(
        this, "resolutionField", QStringLiteral("auto"),
        QStringLiteral("<html>Image scale in arcseconds per pixel. Filled in automatically from Pixel size + Focal "
                       "length, or type it directly if you know it (speeds up + steadies the solve). Leave blank to "
                       "sweep a range.</html>"));
    form->addRow(QStringLiteral("RA (degrees):"), raField_);
    form->addRow(QStringLiteral("Dec (degrees):"), decField_);
    auto* scaleTitle = new QLabel(QStringLiteral("Image scale"), this);
    scaleTitle->setStyleSheet(QStringLiteral("font-weight:bold;"));
    form->addRow(scaleTitle);
    form->addRow(QStringLiteral("Pixel size (um):"), pixelSizeField_);
    form->addRow(QStringLiteral("Focal length (mm):"), focalLengthField_);
    form->addRow(QStringLiteral("Resolution (\"/px):"), resolutionField_);
    advancedSection_->contentLayout()->addLayout(form);
    auto* directRow = new QHBoxLayout;
    directRow->addStretch();
    directSolveButton_ = new QPushButton(QStringLiteral("Find coordinates"), this);
    directSolveButton_->setObjectName(QStringLiteral("directSolveButton"));
    directSolveButton_->setToolTip(QStringLiteral("Solve directly from the coordinates and/or scale entered above."));
    directRow->addWidget(directSolveButton_);
    advancedSection_->contentLayout()->addLayout(directRow);
    layout->addWidget(advancedSection_);

    statusLabel_ = new QLabel(this);
    statusLabel_->setObjectName(QStringLiteral("statusLabel"));
    statusLabel_->setWordWrap(true);
    // The label reads its text as HTML, so plain messages pass through qvwin::statusHtml in
    // showStatus and finishSolve. New code should not set raw text here.
    statusLabel_->setTextFormat(Qt::RichText);
    setTone(Tone::Neutral);
    showStatus(QStringLiteral("Ready."));
    layout->addWidget(statusLabel_);

    progressBar_ = new QProgressBar(this);
    progressBar_->setObjectName(QStringLiteral("progressBar"));
    progressBar_->setRange(0, 100);
    progressBar_->setValue(0);
    progressBar_->hide();
    layout->addWidget(progressBar_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    manualSolveButton_ = new QPushButton(QStringLiteral("Manual solve..."), this);
    manualSolveButton_->setObjectName(QStringLiteral("manualSolveButton"));
    manualSolveButton_->setToolTip(QStringLiteral("Locate the image by clicking and naming known objects yourself."));
    // Stays hidden until finishSolve reports a failure.
    manualSolveButton_->hide();
    buttons->addWidget(manualSolveButton_);
    closeButton_ = new QPushButton(QStringLiteral("Close"), this);
    closeButton_->setObjectName(QStringLiteral("closeButton"));
    buttons->addWidget(closeButton_);
    layout->addLayout(buttons);

    suggestionModel_ = new QStringListModel(this);
    completer_ = new QCompleter(suggestionModel_, this);
    // The model already holds just the matches. Filtering by prefix as well would drop objects
    // found by text further inside a designation, or by a designation other than the primary name
    // that is listed.
    completer_->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    completer_->setCaseSensitivity(Qt::CaseInsensitive);
    completer_->setMaxVisibleItems(12);
    nameField_->setCompleter(completer_);

    if (hintValid) {
        // Five decimals, the same form applyResolvedTarget writes; the last digit is 0.036
        // arcseconds.
        raField_->setText(QString::number(raHint, 'f', 5));
        decField_->setText(QString::number(decHint, 'f', 5));
    }

    // Enter in the name field resolves through returnPressed; a default
    // button would take the same key press and resolve and solve again.
    for (QPushButton* b : {nameLookupButton_, directSolveButton_, manualSolveButton_, closeButton_})
        b->setAutoDefault(false);
    connect(nameLookupButton_, &QPushButton::clicked, this, &SolveDialog::resolveAndSolve);
    connect(nameField_, &QLineEdit::returnPressed, this, &SolveDialog::resolveAndSolve);
    connect(nameField_, &QLineEdit::textEdited, this, &SolveDialog::onNameEdited);
    connect(completer_, qOverload<const QString&>(&QCompleter::activated), this, &SolveDialog::onSuggestionPicked);
    // The resize waits for the next pass of the event loop, so that the layout has taken in the
    // shown or hidden content before adjustSize measures it.
    connect(advancedSection_, &CollapsibleGroupBox::collapsedChanged, this,
            [this] { QTimer::singleShot(0, this, [this] { adjustSize(); }); });
    connect(pixelSizeField_, &QLineEdit::textEdited, this, &SolveDialog::updateResolutionFromOptics);
    connect(focalLengthField_, &QLineEdit::textEdited, this, &SolveDialog::updateResolutionFromOptics);
    connect(directSolveButton_, &QPushButton::clicked, this, &SolveDialog::requestDirectSolve);
    connect(manualSolveButton_, &QPushButton::clicked, this, [this] {
        // Emitted before reject(), so a directly connected receiver runs while the dialog is still
        // open.
        emit manualSolveRequested();
        reject();
    });
    connect(closeButton_, &QPushButton::clicked, this, &QDialog::reject);
}

SolveDialog::~SolveDialog() = default;

QString SolveDialog::invalidPositionMessage()
{
    return QStringLiteral("Enter a valid RA (0-360) and Dec (-90..90) in decimal degrees.");
}

// The three getters parse the fields at each call and give 0 for blank or non-numeric text. A
// blank resolution field, shown as "auto", therefore reads as scale 0.
double SolveDialog::raDegrees() const { return fieldNumber(raField_); }
double SolveDialog::decDegrees() const { return fieldNumber(decField_); }
double SolveDialog::scaleArcsecPerPixel() const { return fieldNumber(resolutionField_); }

void SolveDialog::showStatus(const QString& plainText) { statusLabel_->setText(qvwin::statusHtml(plainText)); }

void SolveDialog::setTone(Tone tone)
{
    const char* style = tone == Tone::Success   ? qvwin::kStatusSuccessStyle
                        : tone == Tone::Failure ? qvwin::kStatusFailureStyle
                                                : qvwin::kStatusNeutralStyle;
    statusLabel_->setStyleSheet(QLatin1String(style));
}

void SolveDialog::onNameEdited(const QString& text)
{
    // Cleared on each edit, even when the text is too short for suggestions, so a name from an
    // earlier list cannot be picked with a stale index.
    suggestionMap_.clear();
    const QString trimmed = text.trimmed();
    if (trimmed.size() < 2) {
        suggestionModel_->setStringList({});
        return;
    }
    int objects[kSuggestionCapacity];
    // Held in a variable because constData() points into it; the bytes must live until
    // matchObjectNames returns.
    const QByteArray utf8 = trimmed.toUtf8();
    const int n = qvwin::matchObjectNames(utf8.constData(), objects, kSuggestionCapacity);
    QStringList names;
    names.reserve(n);
    for (int i = 0; i < n; ++i) {
        const QString name = QString::fromUtf8(qvlabel::catalogObjects[objects[i]].primary);
        names.append(name);
        suggestionMap_.insert(name, objects[i]);
    }
    suggestionModel_->setStringList(names);
}

// Takes the coordinates straight from the built-in catalogue by the remembered index, with no
// resolver call and so no wait. Text that is not in the map goes through the full lookup instead.
void SolveDialog::onSuggestionPicked(const QString& text)
{
    if (lookupRunning_)
        return;
    const auto it = suggestionMap_.constFind(text);
    if (it == suggestionMap_.constEnd()) {
        resolveAndSolve();
        return;
    }
    const qvlabel::CatalogObject& object = qvlabel::catalogObjects[it.value()];
    applyResolvedTarget(text, object.raDeg, object.decDeg, true);
}

void SolveDialog::resolveAndSolve()
{
    if (lookupRunning_)
        return;
    // Enter on a highlighted row of the suggestion popup reaches the name
    // field first and then picks the row: the pick solves, not this.
    const QAbstractItemView* popup = completer_->popup();
    if (popup && popup->isVisible() && popup->currentIndex().isValid())
        return;
    const QString name = nameField_->text().trimmed();
    if (name.isEmpty()) {
        showStatus(QStringLiteral("Enter an object name to resolve (e.g. M45)."));
        return;
    }
    // Set before processEvents, which may deliver another Enter or a close. Disabling the button
    // is not enough, as the name field stays enabled and its Enter leads here too.
    lookupRunning_ = true;
    closedDuringLookup_ = false;
    nameLookupButton_->setEnabled(false);
    setTone(Tone::Neutral);
    showStatus(QStringLiteral("Resolving \"%1\"...").arg(name));
    QCoreApplication::processEvents();

    double ra = 0.0, dec = 0.0;
    QString error;
    const int found = qve::resolveSkyTarget(name, &ra, &dec, &error);
    // Reset before the outcome is handled, so that receivers of solveRequested find the dialog
    // idle, and closing it from there does not count as closing during a lookup.
    lookupRunning_ = false;
    nameLookupButton_->setEnabled(true);
    // A dialog closed meanwhile must not start a solve, so the answer is dropped before any field
    // is written.
    if (closedDuringLookup_)
        return;
    if (found != qve::SkyTargetFailed) {
        // A built-in object or a typed position is reported without a source; any other success is
        // marked "(SIMBAD)" in the status line.
        applyResolvedTarget(name, ra, dec, found == qve::SkyTargetBuiltIn || found == qve::SkyTargetPosition);
        return;
    }
    setTone(Tone::Failure);
    showStatus(error.isEmpty() ? QStringLiteral("Object not found: ") + name : error);
}

void SolveDialog::applyResolvedTarget(const QString& name, double ra, double dec, bool fromBuiltIn)
{
    raField_->setText(QString::number(ra, 'f', 5));
    decField_->setText(QString::number(dec, 'f', 5));
    nameLookupButton_->setEnabled(true);
    setTone(Tone::Success);
    showStatus(QStringLiteral("Resolved %1%2 -> RA %3, Dec %4. Solving...")
                   .arg(name, fromBuiltIn ? QString() : QStringLiteral(" (SIMBAD)"), QString::number(ra, 'f', 4),
                        QString::number(dec, 'f', 4)));
    emit solveRequested();
}

// Goes ahead only when both RA and Dec parse as numbers. The resolution field is not required,
// since leaving it blank is a valid choice.
void SolveDialog::requestDirectSolve()
{
    if (lookupRunning_)
        return;
    bool raOk = false, decOk = false;
    fieldNumber(raField_, &raOk);
    fieldNumber(decField_, &decOk);
    if (!raOk || !decOk) {
        // Uses the path of a failed solve though none has run: the message appears in the failure
        // tone and the Manual solve button is revealed.
        finishSolve(false, invalidPositionMessage());
        return;
    }
    emit solveRequested();
}

void SolveDialog::updateResolutionFromOptics()
{
    bool pixelOk = false, focalOk = false;
    const double pixel = fieldNumber(pixelSizeField_, &pixelOk);
    const double focal = fieldNumber(focalLengthField_, &focalOk);
    // Half-filled or unusable optics leave the resolution as it is, including a value typed by
    // hand. The negated comparisons also turn away NaN, which "pixel <= 0.0" would let through.
    if (!pixelOk || !focalOk || !(pixel > 0.0) || !(focal > 0.0))
        return;
    // 206.265 is the 206265 arcseconds of a radian divided by 1000, because the pixel size is in
    // microns and the focal length in millimeters. With 3.76 and 600 the result is 1.2926, written
    // as "1.293".
    const double scale = pixel * 206.265 / focal;
    // Extreme input can overflow to infinity, which must not end up in the field.
    if (std::isfinite(scale))
        resolutionField_->setText(QString::number(scale, 'f', 3));
}

// Called with false by beginSolve and with true by finishSolve. The Close button is left out on
// purpose of use: it stays available during a solve. The casts give the list one element type,
// which the loop needs.
void SolveDialog::setInputsEnabled(bool enabled)
{
    for (QWidget* w : {static_cast<QWidget*>(nameLookupButton_), static_cast<QWidget*>(nameField_),
                       static_cast<QWidget*>(directSolveButton_), static_cast<QWidget*>(raField_),
                       static_cast<QWidget*>(decField_), static_cast<QWidget*>(pixelSizeField_),
                       static_cast<QWidget*>(focalLengthField_), static_cast<QWidget*>(resolutionField_)})
        w->setEnabled(enabled);
}

// Must be followed by finishSolve, on failure as well; it is what unlocks the inputs and hides the
// bar.
void SolveDialog::beginSolve()
{
    setInputsEnabled(false);
    progressBar_->setValue(0);
    progressBar_->show();
    QTimer::singleShot(0, this, [this] { adjustSize(); });
}

void SolveDialog::setProgress(double fraction)
{
    // Takes a fraction from 0 to 1 and rounds to the nearest percent: 0.426 becomes 43.
    // QProgressBar ignores values outside its 0 to 100 range.
    progressBar_->setValue(int(fraction * 100.0 + 0.5));
}

void SolveDialog::setStatusText(const QString& text) { showStatus(text); }

void SolveDialog::finishSolve(bool ok, const QString& message)
{
    setInputsEnabled(true);
    progressBar_->hide();
    const QLatin1String prefix(kSolvedPrefix);
    // Only a successful message that starts with exactly "Solved:" gets the bold heading. The
    // prefix is cut off first so that it does not appear twice, and the rest still goes through
    // statusHtml.
    if (ok && message.startsWith(prefix))
        statusLabel_->setText(QStringLiteral("<b>Solved:</b>") + qvwin::statusHtml(message.mid(prefix.size())));
    else
        showStatus(message);
    setTone(ok ? Tone::Success : Tone::Failure);
    closeButton_->setText(ok ? QStringLiteral("Done") : QStringLiteral("Close"));
    // Offered after a failure and hidden again by a later success.
    manualSolveButton_->setVisible(!ok);
}

// Any way of closing passes through here. During a lookup it leaves a mark for resolveAndSolve,
// which is still on the call stack and returns without emitting solveRequested.
void SolveDialog::done(int result)
{
    if (lookupRunning_)
        closedDuringLookup_ = true;
    QDialog::done(result);
}
