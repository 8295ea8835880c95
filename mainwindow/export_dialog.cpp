/*
 * Asks for the format, 3D form, size and frame rate of a motion or flyby export and hands the
 * choice back in the dialog's own fields. The constructor builds and connects the controls,
 * restores the saved settings, fixes the aspect ratio and then brings the enabled states and the
 * hint into line. Later changes of format, 3D form or size go through onSizeChanged, while the two
 * custom size boxes drive each other through the locked ratio. The result fields are filled from
 * the controls in onAccept, so read them only after run() has returned true.
 */
#include "mainwindow/export_dialog.h"

#include "app/theme_manager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// A size of 0 x 0 stands for no fixed size: the first row passes it on as the original size, and
// for the last row onAccept takes the spin boxes instead.
struct SizeRow {
    const char* text;
    int width, height;
};

// The position in this table is also the combo box index and the number saved as export/sizeIndex,
// so inserting or reordering rows changes what a stored setting means.
constexpr SizeRow kSizes[] = {
    {"Original (no resize)", 0, 0},
    {"2160p - 4K UHD (3840x2160)", 3840, 2160},
    {"1440p - QHD (2560x1440)", 2560, 1440},
    {"1080p - Full HD (1920x1080)", 1920, 1080},
    {"720p - HD (1280x720)", 1280, 720},
    {"480p (854x480)", 854, 480},
    {"360p (640x360)", 640, 360},
    {"Phone portrait (1080x1920)", 1080, 1920},
    {"Custom...", 0, 0},
};
// Has to stay the index of the last row: it bounds both the saved index and the table lookup in
// onAccept.
constexpr int kCustomIndex = 8;

const char* const kStereoTip =
    "<html>Render the video in 3D. Every format renders a true left/right eye pair per frame; depth strength and "
    "convergence come from the Stereo depth section's own parameters, so the video agrees with your anaglyph "
    "stills. <b>Anaglyph</b> plays on any screen with red/cyan glasses. <b>Side-by-side full</b> keeps each eye at "
    "the chosen output size (the file is twice as wide); <b>half</b> squeezes the pair into the chosen size, the "
    "form 3D TVs auto-detect. <b>Top-bottom</b> squeezes them vertically instead. A GIF can only carry the 2D or "
    "anaglyph forms.</html>";

// A value no entry carries leaves the selection alone, so an unknown saved setting keeps the first
// entry of a freshly filled box.
void selectByData(QComboBox* box, int value) {
    const int index = box->findData(value);
    if (index >= 0) box->setCurrentIndex(index);
}

// A function-local static is created on first use, so setRunner works whatever the initialisation
// order of other statics. All dialogs share this one slot.
std::function<void(ExportDialog&)>& runnerSlot() {
    static std::function<void(ExportDialog&)> runner;
    return runner;
}

}  // namespace

// An empty function clears the slot and brings back the normal modal dialog.
void ExportDialog::setRunner(std::function<void(ExportDialog&)> runner) { runnerSlot() = std::move(runner); }

// A runner takes the place of exec() and works on the dialog directly; its outcome is read from
// accepted alone.
bool ExportDialog::run() {
    if (runnerSlot()) {
        runnerSlot()(*this);
        return accepted;
    }
    return exec() == QDialog::Accepted && accepted;
}

// Mono and unknown values give an empty suffix.
QString stereo3dSuffix(int format) {
    switch (format) {
    case Stereo3dFormat::Anaglyph: return QStringLiteral("_anaglyph");
    case Stereo3dFormat::SideBySideFull: return QStringLiteral("_SBS");
    case Stereo3dFormat::SideBySideHalf: return QStringLiteral("_HSBS");
    case Stereo3dFormat::TopBottom: return QStringLiteral("_TB");
    default: return {};
    }
}

// A source aspect not above zero, NaN included, is stored as 0 and means unknown. ownRate_ holds
// only for a flyby that brings a usable rate; the saved rate is then neither loaded nor
// overwritten.
ExportDialog::ExportDialog(bool flyby, int defaultFps, double sourceAspect, QWidget* parent)
    : QDialog(parent), sourceAspect_(sourceAspect > 0 ? sourceAspect : 0.0), ownRate_(flyby && defaultFps >= 1) {
    setWindowTitle(flyby ? QStringLiteral("Export Flyby") : QStringLiteral("Export Parallax Motion"));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);

    formatBox = new QComboBox(this);
    formatBox->addItem(QStringLiteral("MP4 video (H.264)"), 0);
    formatBox->addItem(QStringLiteral("Animated GIF"), 1);
    form->addRow(QStringLiteral("Format"), formatBox);

    stereoBox = new QComboBox(this);
    stereoBox->addItem(QStringLiteral("2D (standard)"), int(Stereo3dFormat::Mono));
    stereoBox->addItem(QStringLiteral("Anaglyph (red/cyan)"), int(Stereo3dFormat::Anaglyph));
    stereoBox->addItem(QStringLiteral("Side-by-side (full width)"), int(Stereo3dFormat::SideBySideFull));
    stereoBox->addItem(QStringLiteral("Side-by-side (half width)"), int(Stereo3dFormat::SideBySideHalf));
    stereoBox->addItem(QStringLiteral("Top-bottom"), int(Stereo3dFormat::TopBottom));
    stereoBox->setToolTip(QString::fromLatin1(kStereoTip));
    form->addRow(QStringLiteral("3D format"), stereoBox);

    sizeBox = new QComboBox(this);
    for (int i = 0; i < int(std::size(kSizes)); ++i) sizeBox->addItem(QString::fromLatin1(kSizes[i].text), i);
    form->addRow(QStringLiteral("Output size"), sizeBox);

    auto* customRow = new QHBoxLayout;
    widthBox = new QSpinBox(this);
    heightBox = new QSpinBox(this);
    for (QSpinBox* box : {widthBox, heightBox}) {
        // The step of 2 keeps an even value even, but odd numbers can still be typed or come from
        // the ratio; onAccept rounds those down.
        box->setRange(16, 16384);
        box->setSingleStep(2);
    }
    widthBox->setValue(1920);
    heightBox->setValue(1080);
    customRow->addWidget(widthBox);
    customRow->addWidget(new QLabel(QStringLiteral("x"), this));
    customRow->addWidget(heightBox);
    customRow->addStretch(1);
    form->addRow(QStringLiteral("Custom size (px)"), customRow);

    keepAspectBox = new QCheckBox(QStringLiteral("Keep aspect ratio"), this);
    keepAspectBox->setToolTip(
        sourceAspect_ > 0
            ? QStringLiteral("<html>Hold the custom box to the source image's shape (%1:1), so one side follows the "
                             "other as you type. The export then fills the box with no letterbox bars. Uncheck to "
                             "set width and height independently.</html>")
                  .arg(sourceAspect_, 0, 'f', 3)
            : QStringLiteral("<html>Hold the custom box to its current shape, so one side follows the other as you "
                             "type. Uncheck to set width and height independently.</html>"));
    form->addRow(QString(), keepAspectBox);

    fpsBox = new QSpinBox(this);
    fpsBox->setRange(1, 120);
    fpsBox->setValue(defaultFps >= 1 ? defaultFps : (flyby ? 24 : 20));
    form->addRow(QStringLiteral("Frame rate (fps)"), fpsBox);

    hint = new QLabel(this);
    hint->setWordWrap(true);
    hint->setStyleSheet(mutedLabelStyle(ThemeManager::instance()->isDark(), 11));
    layout->addWidget(hint);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &ExportDialog::onAccept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // One slot serves all three boxes because the format decides which 3D entries are allowed.
    connect(sizeBox, &QComboBox::currentIndexChanged, this, &ExportDialog::onSizeChanged);
    connect(formatBox, &QComboBox::currentIndexChanged, this, &ExportDialog::onSizeChanged);
    connect(stereoBox, &QComboBox::currentIndexChanged, this, &ExportDialog::onSizeChanged);
    connect(widthBox, &QSpinBox::valueChanged, this, &ExportDialog::onWidthChanged);
    connect(heightBox, &QSpinBox::valueChanged, this, &ExportDialog::onHeightChanged);
    // Switching the lock on makes the height follow the width. With a source aspect of 1.5, boxes
    // at 1920 x 1080 become 1920 x 1280; without a source aspect the current shape is locked and
    // stays.
    connect(keepAspectBox, &QCheckBox::toggled, this, [this](bool on) {
        if (!on) return;
        lockAspectRatio();
        onWidthChanged();
    });

    loadSettings();
    // Comes after loadSettings because, without a source aspect, the ratio is taken from the
    // restored boxes.
    lockedRatio_ = sourceAspect_ > 0 ? sourceAspect_
                                     : (heightBox->value() < 1 ? 0.0 : double(widthBox->value()) / heightBox->value());
    // Called explicitly because a combo box sends no signal when the restored index is the one it
    // already has.
    onSizeChanged();
}

ExportDialog::~ExportDialog() = default;

void ExportDialog::loadSettings() {
    QSettings settings;
    selectByData(formatBox, settings.value(QStringLiteral("export/format"), 0).toInt());
    selectByData(stereoBox, settings.value(QStringLiteral("export/stereo3d"), 0).toInt());
    const int sizeIndex = settings.value(QStringLiteral("export/sizeIndex"), 0).toInt();
    // An index outside the table falls back to the original size.
    sizeBox->setCurrentIndex(sizeIndex >= 0 && sizeIndex <= kCustomIndex ? sizeIndex : 0);
    {
        // Blocked so that setting one side does not recompute the other; the saved pair comes back
        // as it was, within the boxes' range.
        const QSignalBlocker blockWidth(widthBox);
        const QSignalBlocker blockHeight(heightBox);
        widthBox->setValue(settings.value(QStringLiteral("export/customW"), 1920).toInt());
        heightBox->setValue(settings.value(QStringLiteral("export/customH"), 1080).toInt());
    }
    {
        // Blocked because the toggled handler would lock a ratio and rewrite the height just
        // restored.
        const QSignalBlocker blockCheck(keepAspectBox);
        keepAspectBox->setChecked(settings.value(QStringLiteral("export/keepAspect"), true).toBool());
    }
    // Only a saved rate overrides the caller's default, and never a flyby's
    // own rate (the export would last longer or shorter than its preview).
    if (!ownRate_ && settings.contains(QStringLiteral("export/fps")))
        fpsBox->setValue(settings.value(QStringLiteral("export/fps")).toInt());
}

// Called from onAccept, so a cancelled dialog leaves the stored settings alone. The custom size is
// saved even when a preset is selected.
void ExportDialog::saveSettings() const {
    QSettings settings;
    settings.setValue(QStringLiteral("export/format"), formatBox->currentData().toInt());
    settings.setValue(QStringLiteral("export/stereo3d"), stereoBox->currentData().toInt());
    settings.setValue(QStringLiteral("export/sizeIndex"), sizeBox->currentIndex());
    settings.setValue(QStringLiteral("export/customW"), widthBox->value());
    settings.setValue(QStringLiteral("export/customH"), heightBox->value());
    settings.setValue(QStringLiteral("export/keepAspect"), keepAspectBox->isChecked());
    if (!ownRate_) settings.setValue(QStringLiteral("export/fps"), fpsBox->value());
}

void ExportDialog::onSizeChanged() {
    const bool custom = sizeBox->currentIndex() == kCustomIndex;
    widthBox->setEnabled(custom);
    heightBox->setEnabled(custom);
    keepAspectBox->setEnabled(custom);

    const bool gif = formatBox->currentData().toInt() == 1;
    // The format values double as row numbers here, so the entries must be added to stereoBox in
    // the order of those values.
    if (auto* model = qobject_cast<QStandardItemModel*>(stereoBox->model())) {
        for (int row = Stereo3dFormat::SideBySideFull; row <= Stereo3dFormat::TopBottom; ++row)
            if (QStandardItem* item = model->item(row)) item->setEnabled(!gif);
    }
    // Disabling an entry does not deselect it, so a side-by-side or top-bottom choice is moved to
    // row 1, anaglyph. That change re-enters this slot once; the nested call finds an allowed
    // entry and stops there.
    if (gif && stereoBox->currentData().toInt() >= Stereo3dFormat::SideBySideFull) stereoBox->setCurrentIndex(1);

    // The fit scales small frames up to fill the box, so the hint makes no
    // promise about upscaling.
    hint->setText(gif ? QStringLiteral("GIF is widely compatible but large and 256-color. For smooth, full-color "
                                       "playback prefer MP4. Big sizes make big files.")
                      : QStringLiteral("Frames are fitted into the chosen box and letterboxed. \"Original\" keeps "
                                       "the image's native size."));
}

// The source's shape wins over the boxes' own. Without it, 1920 x 1080 locks 1.778, and a height
// of 0 gives 0, which turns the linking off.
void ExportDialog::lockAspectRatio() {
    if (sourceAspect_ > 0) lockedRatio_ = sourceAspect_;
    else lockedRatio_ = heightBox->value() > 0 ? double(widthBox->value()) / heightBox->value() : 0.0;
}

// The ratio is width over height, so 1500 at a ratio of 1.5 gives a height of 1000. The test for a
// ratio above 0 also rules out a division by zero. At the range limits the shape gives way: width
// 16 at a ratio of 4 asks for 4 and gets 16.
void ExportDialog::onWidthChanged() {
    if (linking_ || !keepAspectBox->isChecked() || !(lockedRatio_ > 0)) return;
    linking_ = true;
    const long h = std::lround(widthBox->value() / lockedRatio_);
    // Without the blocker and linking_, the rounded height would change the width being typed: at
    // a ratio of 3, width 1000 gives height 333, which would turn the width into 999.
    const QSignalBlocker block(heightBox);
    heightBox->setValue(int(std::clamp<long>(h, heightBox->minimum(), heightBox->maximum())));
    linking_ = false;
}

// The mirror of onWidthChanged, multiplying instead: height 1081 at a ratio of 1.5 gives 1621.5,
// rounded to 1622.
void ExportDialog::onHeightChanged() {
    if (linking_ || !keepAspectBox->isChecked() || !(lockedRatio_ > 0)) return;
    linking_ = true;
    const long w = std::lround(heightBox->value() * lockedRatio_);
    const QSignalBlocker block(widthBox);
    widthBox->setValue(int(std::clamp<long>(w, widthBox->minimum(), widthBox->maximum())));
    linking_ = false;
}

void ExportDialog::onAccept() {
    format = formatBox->currentData().toInt();
    stereo3d = stereoBox->currentData().toInt();
    fps = fpsBox->value();
    const int index = sizeBox->currentIndex();
    if (index == kCustomIndex) {
        // Clearing the lowest bit makes each side even, 1081 becoming 1080. The boxes' minimum of
        // 16 is even, so the result cannot fall below it.
        width = widthBox->value() & ~1;
        height = heightBox->value() & ~1;
    } else {
        // With no entry selected the index is -1, which the clamp turns into the original size.
        const SizeRow& row = kSizes[std::clamp(index, 0, kCustomIndex)];
        width = row.width;
        height = row.height;
    }
    // Set before accept(), which ends exec(), because run() reads it right afterwards.
    accepted = true;
    saveSettings();
    accept();
}
