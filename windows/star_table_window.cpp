/*
 * Runs a window with the star table on one side and, on the other, the selected star's sprite, its
 * details and an eraser. setStars and setStarSource bring a new list, scan it for the brightest
 * value and pass the rows to the model; restampRows replaces the rows and keeps source and peak.
 * Selecting a row leads to showDetail, which looks the star up again through the source. Each edit
 * of the erasures builds a whole new list and hands it to commitErasures, which records the undo
 * step, refreshes the widgets and emits erasuresChanged. setStarErasures installs a list from
 * outside without that signal and drops the undo history.
 */
#include "windows/star_table_window.h"

#include "app/dialogs.h"
#include "app/undo_stack.h"
#include "files/safe_save.h"
#include "windows/star_sprite_view.h"
#include "windows/star_table_model.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIODevice>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QSplitter>
#include <QStandardPaths>
#include <QTableView>
#include <QTableWidget>
#include <QTextStream>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Shown for a missing number in the detail text, where the export leaves the field empty.
const QString kDash = QStringLiteral("\u2014");
// The settings key of the folder last used for a sprite; under another key the remembered folder
// is lost.
const char* const kSpriteDirKey = "starTable/spriteSaveDir";
// The weight of one erasure in the cost that commitErasures reports to the undo stack.
constexpr qint64 kErasureBytes = 40;

QString detailNumber(double v, int decimals)
{
    return std::isfinite(v) ? QString::number(v, 'f', decimals) : kDash;
}

} // namespace

// Start values are set before the signals are connected, so building the window triggers none of
// its own slots. Radius and feather are therefore pushed to the sprite view by hand at the end.
// The widgets belong to their Qt parents and need no deletion.
StarTableWindow::StarTableWindow(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(tr("Detected Stars"));
    resize(1000, 560);
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(tr("Show:"), this));
    filterCombo_ = new QComboBox(this);
    filterCombo_->setObjectName(QStringLiteral("filterCombo"));
    // The order is fixed by StarTableModel::Filter: applyFilter passes the combo's index to the
    // model as the filter code.
    filterCombo_->addItems({tr("All stars"), tr("Matched only"), tr("Unmatched only"), tr("Not rendered"), tr("Edited")});
    top->addWidget(filterCombo_);
    countLabel_ = new QLabel(this);
    countLabel_->setObjectName(QStringLiteral("countLabel"));
    top->addWidget(countLabel_);
    top->addStretch();
    auto* exportButton = new QPushButton(tr("Export..."), this);
    exportButton->setObjectName(QStringLiteral("exportButton"));
    top->addWidget(exportButton);
    layout->addLayout(top);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    layout->addWidget(splitter, 1);

    model_ = new StarTableModel(this);
    table_ = new QTableView(splitter);
    table_->setObjectName(QStringLiteral("table"));
    table_->setModel(model_);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setAlternatingRowColors(true);
    table_->verticalHeader()->hide();
    // Leaves room for the 40-pixel thumbnails with a small margin; the sprite column's width of 52
    // does the same across.
    table_->verticalHeader()->setDefaultSectionSize(46);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setColumnWidth(1, 52);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    table_->horizontalHeader()->setSectionsClickable(true);
    table_->horizontalHeader()->setSortIndicatorShown(true);
    // The view's own sorting stays off because sortOnSection handles header clicks, which lets it
    // refuse the sprite column.
    table_->setSortingEnabled(false);

    auto* panel = new QWidget(splitter);
    auto* side = new QVBoxLayout(panel);
    side->setContentsMargins(6, 0, 0, 0);
    spriteView_ = new StarSpriteView(panel);
    spriteView_->setObjectName(QStringLiteral("spriteView"));
    side->addWidget(spriteView_, 1);
    normalizeCheck_ = new QCheckBox(tr("Normalize brightness"), panel);
    normalizeCheck_->setObjectName(QStringLiteral("normalizeCheck"));
    normalizeCheck_->setChecked(true);
    normalizeCheck_->setToolTip(tr("<html>On: each sprite is scaled to its own peak, so the SHAPE is visible on every "
                                   "star.<br>Off: all sprites share one scale, so two stars can be compared - a faint "
                                   "one then looks faint.</html>"));
    side->addWidget(normalizeCheck_);
    detailLabel_ = new QLabel(panel);
    detailLabel_->setObjectName(QStringLiteral("detailLabel"));
    detailLabel_->setWordWrap(true);
    detailLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    side->addWidget(detailLabel_);

    auto* group = new QGroupBox(tr("Sprite eraser"), panel);
    auto* g = new QVBoxLayout(group);
    g->setContentsMargins(8, 6, 8, 8);
    g->setSpacing(4);
    auto* hint = new QLabel(
        tr("Click an area in the sprite to erase it. The wheel zooms; Ctrl+wheel sets the radius; right-drag pans."),
        group);
    hint->setWordWrap(true);
    g->addWidget(hint);
    auto* sizes = new QHBoxLayout;
    sizes->addWidget(new QLabel(tr("Radius:"), group));
    radiusSpin_ = new QDoubleSpinBox(group);
    radiusSpin_->setObjectName(QStringLiteral("radiusSpin"));
    radiusSpin_->setRange(0.5, 200.0);
    radiusSpin_->setSingleStep(0.5);
    radiusSpin_->setDecimals(1);
    radiusSpin_->setValue(3.0);
    radiusSpin_->setSuffix(QStringLiteral(" px"));
    sizes->addWidget(radiusSpin_);
    sizes->addWidget(new QLabel(tr("Feather:"), group));
    featherSpin_ = new QDoubleSpinBox(group);
    featherSpin_->setObjectName(QStringLiteral("featherSpin"));
    featherSpin_->setRange(5.0, 100.0);
    featherSpin_->setSingleStep(5.0);
    featherSpin_->setDecimals(0);
    featherSpin_->setValue(30.0);
    featherSpin_->setSuffix(QStringLiteral("%"));
    featherSpin_->setToolTip(tr("Soft-edge width of NEW erasures, as a percentage of their radius. Existing erasures "
                                "keep the feather they were made with."));
    sizes->addWidget(featherSpin_);
    sizes->addStretch();
    outlinesCheck_ = new QCheckBox(tr("Outlines"), group);
    outlinesCheck_->setObjectName(QStringLiteral("outlinesCheck"));
    outlinesCheck_->setChecked(true);
    outlinesCheck_->setToolTip(
        tr("Show each erasure as a ring over the sprite. Turn off to judge the result without them."));
    sizes->addWidget(outlinesCheck_);
    g->addLayout(sizes);
    auto* modes = new QHBoxLayout;
    modes->addWidget(new QLabel(tr("New:"), group));
    modeCombo_ = new QComboBox(group);
    modeCombo_->setObjectName(QStringLiteral("modeCombo"));
    // Filled in the order of erasureModes, because addErasureAt uses the chosen index to look the
    // mode up in that array.
    for (int mode : erasureModes)
        modeCombo_->addItem(erasureModeName(mode));
    modeCombo_->setToolTip(tr(
        "<html><b>Area removed</b> takes the light out of the frame.<br><b>Area moved to background</b> leaves the "
        "light in place as flat background that is no longer a separate object in 3D.<br><b>Area blended into "
        "glow</b> is for a companion lying on a bright star's glow: the other two modes act on coverage, which "
        "governs all the light of a pixel, while this one keeps the coverage and replaces what is there with the "
        "glow's own level at that radius.<br>The mode is set per erasure; existing ones can be changed in the "
        "list.</html>"));
    modes->addWidget(modeCombo_, 1);
    g->addLayout(modes);
    erasureTable_ = new QTableWidget(0, 2, group);
    erasureTable_->setObjectName(QStringLiteral("erasureTable"));
    erasureTable_->setHorizontalHeaderLabels({tr("Erasure"), tr("Mode")});
    erasureTable_->setContextMenuPolicy(Qt::CustomContextMenu);
    erasureTable_->setToolTip(tr("Right-click an erasure to change its mode or delete it."));
    erasureTable_->verticalHeader()->hide();
    erasureTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
    erasureTable_->setSelectionMode(QAbstractItemView::SingleSelection);
    erasureTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    erasureTable_->horizontalHeader()->setStretchLastSection(true);
    // Three rows in view at the least: with a selected star's details above
    // it, the group then still fits the window at its opening size.
    erasureTable_->setMinimumHeight(60);
    g->addWidget(erasureTable_, 1);
    auto* buttons = new QHBoxLayout;
    undoButton_ = new QPushButton(tr("Undo"), group);
    undoButton_->setObjectName(QStringLiteral("undoButton"));
    redoButton_ = new QPushButton(tr("Redo"), group);
    redoButton_->setObjectName(QStringLiteral("redoButton"));
    deleteButton_ = new QPushButton(tr("Delete"), group);
    deleteButton_->setObjectName(QStringLiteral("deleteButton"));
    clearButton_ = new QPushButton(tr("Clear all"), group);
    clearButton_->setObjectName(QStringLiteral("clearButton"));
    buttons->addWidget(undoButton_);
    buttons->addWidget(redoButton_);
    buttons->addStretch();
    buttons->addWidget(deleteButton_);
    buttons->addWidget(clearButton_);
    g->addLayout(buttons);
    side->addWidget(group);

    splitter->addWidget(table_);
    splitter->addWidget(panel);
    // The table takes the extra width when the window grows; the side panel keeps its own.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    splitter->setSizes({720, 260});

    undoStack_ = new UndoStack(this);
    undoStack_->setMaxSteps(100);
    undoStack_->setMaxBytes(0);

    connect(table_->horizontalHeader(), &QHeaderView::sectionClicked, this, &StarTableWindow::sortOnSection);
    // Must follow setModel, which gives the view a new selection model; a connection to an earlier
    // one would stay silent.
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { showDetail(current); });
    connect(normalizeCheck_, &QCheckBox::toggled, spriteView_, &StarSpriteView::setNormalize);
    connect(table_, &QWidget::customContextMenuRequested, this, &StarTableWindow::tableMenu);
    connect(filterCombo_, &QComboBox::currentIndexChanged, this, [this] { applyFilter(); });
    connect(exportButton, &QPushButton::clicked, this, &StarTableWindow::exportTable);
    connect(outlinesCheck_, &QCheckBox::toggled, spriteView_, &StarSpriteView::setShowOutlines);
    // Ties a key to a slot while this window is the active one, whichever of its widgets has the
    // focus.
    auto shortcut = [this](const QKeySequence& keys, auto slot) {
        auto* s = new QShortcut(keys, this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, slot);
    };
    // The two zoom factors undo each other: 1.25 x 0.8 = 1, so a step in and a step out end at the
    // same size.
    shortcut(QKeySequence::ZoomIn, [this] { spriteView_->zoomBy(1.25); });
    shortcut(QKeySequence(QStringLiteral("Ctrl+=")), [this] { spriteView_->zoomBy(1.25); });
    shortcut(QKeySequence::ZoomOut, [this] { spriteView_->zoomBy(0.8); });
    shortcut(QKeySequence(QStringLiteral("Ctrl+0")), [this] { spriteView_->resetZoom(); });
    shortcut(QKeySequence::Undo, [this] { undoStack_->undo(); });
    shortcut(QKeySequence::Redo, [this] { undoStack_->redo(); });
    // The feather is a share of the radius, so a new radius means a new feather width as well.
    connect(radiusSpin_, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        spriteView_->setRadius(v);
        updateSpriteFeather();
    });
    connect(featherSpin_, &QDoubleSpinBox::valueChanged, this, [this] { updateSpriteFeather(); });
    connect(spriteView_, &StarSpriteView::eraseRadiusChanged, this, [this](double r) {
        // The sprite view changed its radius itself. Unblocked, the spin box would send the value
        // straight back, rounded to its one decimal. The blocked signal also skips the feather
        // update, hence the direct call below.
        const QSignalBlocker block(radiusSpin_);
        radiusSpin_->setValue(r);
        updateSpriteFeather();
    });
    connect(spriteView_, &StarSpriteView::eraseAt, this, &StarTableWindow::addErasureAt);
    connect(erasureTable_, &QWidget::customContextMenuRequested, this, &StarTableWindow::erasureMenu);
    connect(deleteButton_, &QPushButton::clicked, this, &StarTableWindow::deleteSelectedErasure);
    connect(clearButton_, &QPushButton::clicked, this, &StarTableWindow::clearAllErasures);
    connect(undoButton_, &QPushButton::clicked, undoStack_, &UndoStack::undo);
    connect(redoButton_, &QPushButton::clicked, undoStack_, &UndoStack::redo);
    connect(undoStack_, &UndoStack::changed, this, &StarTableWindow::updateUndoButtons);
    connect(erasureTable_, &QTableWidget::itemSelectionChanged, this, &StarTableWindow::erasureSelectionChanged);

    spriteView_->setEraserEnabled(true);
    spriteView_->setRadius(radiusSpin_->value());
    updateSpriteFeather();
    updateUndoButtons();
}

StarTableWindow::~StarTableWindow() = default;

void StarTableWindow::setStarErasures(const std::vector<qve::StarErasure>& erasures)
{
    erasures_ = erasures;
    // The recorded steps hold whole lists from before; undoing one now would replace the list just
    // given with an old one.
    undoStack_->clear();
    rebuildErasureList();
    spriteView_->setErasures(erasures_);
    updateUndoButtons();
}

void StarTableWindow::setStars(const std::vector<qve::Star>& stars, const std::vector<StarTableRow>& rows)
{
    // The copy is filled before the source is made over it. The source keeps the member's address,
    // so it goes on working as long as this window does.
    ownStars_ = stars;
    installSource(starSourceOver(&ownStars_), rows);
}

void StarTableWindow::setStarSource(StarSpriteSource source, const std::vector<StarTableRow>& rows)
{
    // Swapping with an empty vector gives the memory back, which clear() would not promise. The
    // old source may point at this list, so it must be replaced before anything reads a star
    // again.
    std::vector<qve::Star>().swap(ownStars_);
    installSource(std::move(source), rows);
}

void StarTableWindow::installSource(StarSpriteSource source, const std::vector<StarTableRow>& rows)
{
    // Has to be in place before fillRows, which passes source_ on to the model.
    source_ = std::move(source);
    // The normalizing scale of the sprite view: the brightest value of every
    // sprite of the list, one scan per new list.
    globalPeak_ = 0.0f;
    // Rows without a star of their own are skipped, and NaN values never pass the comparison. A
    // list without sprites leaves the peak at 0.
    for (const StarTableRow& r : rows)
        if (const qve::Star* s = starOfRow(r))
            for (float v : s->pixels)
                if (v > globalPeak_)
                    globalPeak_ = v;
    fillRows(rows, true);
}

void StarTableWindow::restampRows(const std::vector<StarTableRow>& rows)
{
    // globalPeak_ is left alone: the sprites are the same, so a scan would find the same value.
    fillRows(rows, false);
}

// The selected star is remembered by its image position, not by its row number, which a new list,
// filter or sort can give to another star. When it is found again it is selected and shown;
// otherwise the side panel is emptied and the old scroll position restored.
void StarTableWindow::fillRows(const std::vector<StarTableRow>& rows, bool newList)
{
    const int scroll = table_->verticalScrollBar()->value();
    bool remembered = false;
    double px = 0.0, py = 0.0;
    const int current = currentRow();
    if (current >= 0) {
        // Position values are copied out because this reference points into the model's rows,
        // which are replaced below.
        const StarTableRow& r = model_->shownRows()[std::size_t(current)];
        px = r.x;
        py = r.y;
        remembered = true;
    }
    if (newList) {
        model_->setStarSource(source_, rows);
        // Brings the combo's filter, the count and the column widths in line with the new rows.
        applyFilter();
    } else {
        // The model filtered the new rows itself. The columns keep their
        // widths: fitting them asks every cell of a thousand rows for its
        // size, which cost a restamp four times its own work, and a render
        // changes only numbers of a fixed format.
        model_->restampRows(rows);
        countLabel_->setText(tr("%1 shown").arg(model_->rowCount()));
    }
    spriteView_->setErasures(erasures_);
    if (remembered) {
        // Goes by distance alone, below 12 pixels: a star that moved by 5 is found again, one that
        // moved by exactly 12 is not.
        const int r = rowNear(px, py, 12.0, false);
        if (r >= 0) {
            selectRow(r);
            // Called directly because selecting a row that is already current sends no change
            // signal, and the panel would keep the old numbers.
            showDetail(model_->index(r, 0));
            return;
        }
    }
    spriteView_->clearStar();
    detailLabel_->clear();
    QScrollBar* bar = table_->verticalScrollBar();
    // A shorter list has less to scroll: an old position of 900 with a new maximum of 400 becomes
    // 400.
    bar->setValue(std::min(scroll, bar->maximum()));
}

const std::vector<StarTableRow>& StarTableWindow::starRows() const
{
    return model_->allRows();
}

void StarTableWindow::applyFilter()
{
    // The combo's index is the filter code; without a combo, code 0 shows all stars.
    model_->setFilter(filterCombo_ ? filterCombo_->currentIndex() : 0);
    countLabel_->setText(tr("%1 shown").arg(model_->rowCount()));
    // The sprite column has a fixed width; sizing it to its contents would
    // make the thumbnails of a thousand rows nobody sees.
    for (int c = 0; c < StarTableModel::kColumns; ++c)
        if (c != 1)
            table_->resizeColumnToContents(c);
    table_->setColumnWidth(1, 52);
}

void StarTableWindow::sortOnSection(int section)
{
    // The sprite column has no sort key, so a click on it leaves the order of the rows as it was.
    if (section == 1)
        return;
    // A second click on the same column turns ascending into descending and a third turns it back.
    // Another column starts ascending, whatever the last order was.
    const Qt::SortOrder order = section == sortColumn_ && sortOrder_ == Qt::AscendingOrder ? Qt::DescendingOrder
                                                                                            : Qt::AscendingOrder;
    sortColumn_ = section;
    sortOrder_ = order;
    model_->sort(section, order);
    // Set explicitly so that the arrow shows the order the model was given.
    table_->horizontalHeader()->setSortIndicator(section, order);
}

// Finds the shown row for an image point, or -1. With preferInside, a star whose box holds the
// point beats every star that is merely near, even when its centre lies beyond the limit. For a
// limit of 64, a wide star centred 80 pixels away but covering the point wins over a small one 10
// pixels away that does not.
int StarTableWindow::rowNear(double x, double y, double limit, bool preferInside) const
{
    const std::vector<StarTableRow>& rows = model_->shownRows();
    int best = -1;
    bool bestInside = false;
    double bestD = limit;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const StarTableRow& r = rows[i];
        // Rows whose star the list no longer holds are not there to be found.
        const qve::Star* s = starOfRow(r);
        if (!s)
            continue;
        // The far edges are excluded: a box at 10 with width 5 covers 10 up to but not including
        // 15, so adjoining boxes never both claim a point on their shared edge.
        const bool inside = preferInside && double(s->boxX) <= x && x < double(s->boxX) + double(s->boxW) &&
                            double(s->boxY) <= y && y < double(s->boxY) + double(s->boxH);
        // NaN distances fail every comparison: such rows never win on distance.
        const double d = std::hypot(x - r.x, y - r.y);
        // The first box around the point takes over without regard to the best distance so far,
        // which came from stars outside.
        if (inside && !bestInside) {
            best = int(i);
            bestInside = true;
            bestD = d;
        } else if (bestInside) {
            // From here on other boxes around the point compete by distance and outside stars no
            // longer count.
            if (inside && d < bestD) {
                best = int(i);
                bestD = d;
            }
        } else if (d < bestD) {
            best = int(i);
            // The comparison is strict, so of two equally near stars the one shown first is kept,
            // and one exactly at the limit is not taken.
            bestD = d;
        }
    }
    return best;
}

void StarTableWindow::selectRow(int row)
{
    if (row < 0 || row >= model_->rowCount())
        return;
    const QModelIndex index = model_->index(row, 0);
    // Clears the old selection and selects the whole row. When the current row really changes, the
    // connected signal also runs showDetail.
    table_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    table_->scrollTo(index);
}

int StarTableWindow::currentRow() const
{
    const QModelIndex index = table_->currentIndex();
    // Checked against the model's rows so that callers can use the result as an index into
    // shownRows without a further test.
    if (!index.isValid() || index.row() >= int(model_->shownRows().size()))
        return -1;
    return index.row();
}

bool StarTableWindow::selectionHasSprite() const
{
    return spriteView_->hasStar();
}

void StarTableWindow::showDetail(const QModelIndex& index)
{
    const std::vector<StarTableRow>& rows = model_->shownRows();
    // An invalid index comes when nothing is current any more; picture and text are cleared
    // together so neither shows a star that is gone.
    if (!index.isValid() || index.row() < 0 || index.row() >= int(rows.size())) {
        spriteView_->clearStar();
        detailLabel_->clear();
        return;
    }
    const StarTableRow& r = rows[std::size_t(index.row())];
    // The row's own numbers stand without its sprite, which the list may no
    // longer hold.
    if (const qve::Star* star = starOfRow(r))
        spriteView_->setStar(*star, globalPeak_);
    else
        spriteView_->clearStar();
    QString source = QLatin1String(starSourceName(r.source));
    if (!r.rendered)
        source += tr(" (not rendered)");
    // The number fills %1 first; the second call then fills %2 to %8 in one pass, so a percent
    // sign in an inserted text is not taken for a placeholder.
    detailLabel_->setText(tr("<html><b>#%1</b> &nbsp; %2<br>Position %3, %4 px<br>Depth %5 &nbsp; Flux %6<br>Mag %7 "
                             "&nbsp; Distance %8 pc</html>")
                              .arg(r.number)
                              .arg(source, detailNumber(r.x, 1), detailNumber(r.y, 1), detailNumber(r.depth, 4),
                                   detailNumber(r.flux, 4), detailNumber(r.magnitude, 2),
                                   detailNumber(r.distancePc, 1)));
}

void StarTableWindow::addErasureAt(double x, double y)
{
    qve::StarErasure e;
    e.x = x;
    e.y = y;
    e.radius = radiusSpin_->value();
    // A feather has at least 1.5 pixels: radius 3 at 30% would be 0.9 and becomes 1.5, while
    // radius 20 gives 6. updateSpriteFeather uses the same formula, so the width given to the
    // sprite view matches the erasure made; change both together.
    e.feather = std::max(1.5, e.radius * featherSpin_->value() / 100.0);
    const int index = modeCombo_->currentIndex();
    // Falls back to mode 0 when the combo has no valid choice.
    e.mode = index >= 0 && index < int(erasureModes.size()) ? erasureModes[std::size_t(index)] : 0;
    // The change is made on a copy: commitErasures still needs the old list in erasures_ to record
    // what undo brings back.
    std::vector<qve::StarErasure> list = erasures_;
    list.push_back(e);
    commitErasures(list, tr("erase companion"));
}

void StarTableWindow::deleteSelectedErasure()
{
    const int row = erasureTable_->currentRow();
    // Table rows and erasures_ share their numbering, since rebuildErasureList fills the rows in
    // list order. Without a current row there is nothing to delete.
    if (row < 0 || row >= int(erasures_.size()))
        return;
    std::vector<qve::StarErasure> list = erasures_;
    list.erase(list.begin() + row);
    commitErasures(list, tr("delete erasure"));
}

void StarTableWindow::clearAllErasures()
{
    // An empty list ends here, before the question and before an undo step that would change
    // nothing.
    if (erasures_.empty())
        return;
    const auto answer = Dialogs::question(this, tr("Sprite eraser"), tr("Remove all %1 erasures?").arg(erasures_.size()),
                                          QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::Yes)
        commitErasures({}, tr("clear erasures"));
}

// The one road for edits of the erasures. Undo and redo call it again with a whole list, so they
// too refresh the widgets and tell the listeners. Both lists are captured by value because the
// step outlives this call.
void StarTableWindow::commitErasures(const std::vector<qve::StarErasure>& list, const QString& label)
{
    std::vector<qve::StarErasure> old = erasures_;
    erasures_ = list;
    // While a step is being undone or redone the stack ignores the push, so
    // the replay road records nothing.
    const qint64 cost = qint64(old.size() + list.size()) * kErasureBytes;
    undoStack_->push(
        label, [this, old] { commitErasures(old, QString()); }, [this, list] { commitErasures(list, QString()); },
        cost);
    rebuildErasureList();
    spriteView_->setErasures(erasures_);
    updateUndoButtons();
    // Sent last, when list, sprite view and buttons already agree with the new erasures.
    emit erasuresChanged(erasures_);
}

void StarTableWindow::rebuildErasureList()
{
    // Refilling and selecting below fire the selection signal. The flag keeps
    // erasureSelectionChanged from jumping to a star and asking for the image to move when the
    // user selected nothing.
    rebuildingErasureList_ = true;
    const int current = erasureTable_->currentRow();
    // Deletes the old items, which the table owns, as it does the new ones once setItem has them.
    erasureTable_->clearContents();
    erasureTable_->setRowCount(int(erasures_.size()));
    for (int i = 0; i < int(erasures_.size()); ++i) {
        const qve::StarErasure& e = erasures_[std::size_t(i)];
        auto* item = new QTableWidgetItem(tr("%1, %2  r %3")
                                              .arg(QString::number(e.x, 'f', 1), QString::number(e.y, 'f', 1),
                                                   QString::number(e.radius, 'f', 1)));
        item->setToolTip(tr("Image pixels. Select to find it in the table."));
        erasureTable_->setItem(i, 0, item);
        auto* mode = new QTableWidgetItem(erasureModeName(e.mode));
        mode->setForeground(erasureModeColor(e.mode));
        erasureTable_->setItem(i, 1, mode);
    }
    erasureTable_->resizeColumnToContents(0);
    // Restores the row number, not the erasure: after a deletion in the middle the next erasure is
    // current. If the number is now past the end, no row is set here.
    if (current >= 0 && current < erasureTable_->rowCount())
        erasureTable_->setCurrentCell(current, 0);
    rebuildingErasureList_ = false;
}

void StarTableWindow::erasureSelectionChanged()
{
    // Stands before the guard because the delete button depends on the current row during a
    // rebuild too.
    updateUndoButtons();
    const int row = erasureTable_->currentRow();
    if (rebuildingErasureList_ || row < 0 || row >= int(erasures_.size()))
        return;
    const qve::StarErasure e = erasures_[std::size_t(row)];
    // An erasure may sit far out on a large star, so a box around it counts before distance.
    // Outside all boxes, a star nearer than 64 pixels is taken.
    const int r = rowNear(e.x, e.y, 64.0, true);
    if (r >= 0) {
        selectRow(r);
        showDetail(model_->index(r, 0));
    }
    // Sent even when no row was found, for instance because the filter hides the star: the place
    // in the image is known all the same.
    emit locateRequested(e.x, e.y);
}

// Has to run after each change of the erasures, their selection or the undo stack, since none of
// the buttons works out its own state.
void StarTableWindow::updateUndoButtons()
{
    const int row = erasureTable_->currentRow();
    deleteButton_->setEnabled(row >= 0 && row < int(erasures_.size()));
    clearButton_->setEnabled(!erasures_.empty());
    undoButton_->setEnabled(undoStack_->undoCount() > 0);
    redoButton_->setEnabled(undoStack_->redoCount() > 0);
    undoButton_->setToolTip(undoStack_->undoCount() > 0 ? tr("Undo %1").arg(undoStack_->undoLabel()) : QString());
    redoButton_->setToolTip(undoStack_->redoCount() > 0 ? tr("Redo %1").arg(undoStack_->redoLabel()) : QString());
}

void StarTableWindow::updateSpriteFeather()
{
    // Mirrors the feather of addErasureAt, including its minimum of 1.5 pixels.
    spriteView_->setFeather(std::max(1.5, radiusSpin_->value() * featherSpin_->value() / 100.0));
}

void StarTableWindow::tableMenu(const QPoint& pos)
{
    const QModelIndex index = table_->indexAt(pos);
    const std::vector<StarTableRow>& rows = model_->shownRows();
    if (!index.isValid() || index.row() >= int(rows.size()))
        return;
    // Copied, not referenced: the open menu keeps handling events, and new rows arriving meanwhile
    // would replace the vector this row lives in.
    const StarTableRow row = rows[std::size_t(index.row())];
    const bool haveStar = starOfRow(row) != nullptr;
    QMenu menu(this);
    QAction* locate = menu.addAction(tr("Locate in image"));
    QAction* copy = menu.addAction(tr("Copy sprite"));
    QAction* save = menu.addAction(tr("Save sprite as PNG..."));
    // Copying and saving need the sprite. Locating stays available, since the row's own position
    // is enough for it.
    copy->setEnabled(haveStar);
    save->setEnabled(haveStar);
    connect(locate, &QAction::triggered, this, [this, row] { emit locateRequested(row.x, row.y); });
    // The star is asked for again when chosen: the list may have changed
    // while the menu was open.
    connect(copy, &QAction::triggered, this, [this, row] { copySprite(starOfRow(row)); });
    connect(save, &QAction::triggered, this, [this, row] { saveSprite(starOfRow(row), row.number); });
    // The position counts from the viewport, below the header, so it must be mapped from there.
    // exec returns once the menu closes, and the menu with its actions then goes out of scope.
    menu.exec(table_->viewport()->mapToGlobal(pos));
}

void StarTableWindow::copySprite(const qve::Star* star)
{
    // A star that is gone and one with an unusable or black sprite both end as a null picture and
    // get the same message.
    const QImage picture = star ? makeSpriteCopyImage(*star) : QImage();
    if (picture.isNull()) {
        Dialogs::information(this, tr("Copy sprite"), tr("This star has no sprite data to copy."));
        return;
    }
    QApplication::clipboard()->setImage(picture, QClipboard::Clipboard);
}

void StarTableWindow::saveSprite(const qve::Star* star, int number)
{
    // Made before the file dialog opens: the list may change while the dialog is up and the star
    // pointer go stale, but the finished picture no longer depends on it.
    const QImage picture = star ? makeSpriteSaveImage(*star) : QImage();
    if (picture.isNull()) {
        Dialogs::information(this, tr("Save sprite"), tr("This star has no sprite data to save."));
        return;
    }
    QSettings settings;
    QString folder = settings.value(QLatin1String(kSpriteDirKey)).toString();
    // A remembered folder that was deleted or unplugged since gives way to the user's pictures
    // folder.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    const QString path = Dialogs::getSaveFileName(this, tr("Save Sprite"),
                                                  QDir(folder).filePath(QStringLiteral("sprite_%1.png").arg(number)),
                                                  tr("PNG image (*.png)"));
    if (path.isEmpty())
        return;
    // Remembered as soon as a path is chosen, so the next dialog starts there even if the writing
    // below fails.
    settings.setValue(QLatin1String(kSpriteDirKey), QFileInfo(path).absolutePath());
    // The writer returns whether the PNG encoder succeeded; any outcome other than Saved brings up
    // the warning.
    const SaveOutcome outcome =
        saveFileAtomically(path, [&picture](QIODevice& device) { return picture.save(&device, "PNG"); });
    if (outcome != SaveOutcome::Saved)
        Dialogs::warning(this, tr("Save sprite"), tr("Could not write the file."));
}

void StarTableWindow::erasureMenu(const QPoint& pos)
{
    const int row = erasureTable_->rowAt(pos.y());
    if (row < 0 || row >= int(erasures_.size()))
        return;
    // A right-click does not have to change the current row by itself, and deleteSelectedErasure
    // works on the current one. Setting it here makes the menu's delete hit the erasure under the
    // pointer.
    erasureTable_->setCurrentCell(row, 0);
    const int own = erasures_[std::size_t(row)].mode;
    QMenu menu(this);
    for (int mode : erasureModes) {
        QAction* action = menu.addAction(erasureModeName(mode));
        action->setCheckable(true);
        action->setChecked(mode == own);
        // Choosing the mode the erasure already has does nothing, so no empty undo step arises.
        // The row is tested again because the list may have become shorter while the menu was
        // open.
        connect(action, &QAction::triggered, this, [this, row, mode, own] {
            if (mode == own || row >= int(erasures_.size()))
                return;
            std::vector<qve::StarErasure> list = erasures_;
            list[std::size_t(row)].mode = mode;
            commitErasures(list, tr("change erasure mode"));
        });
    }
    menu.addSeparator();
    QAction* remove = menu.addAction(tr("Delete erasure"));
    connect(remove, &QAction::triggered, this, &StarTableWindow::deleteSelectedErasure);
    menu.exec(erasureTable_->viewport()->mapToGlobal(pos));
}

void StarTableWindow::exportTable()
{
    // Counts the shown rows: a filter that lets nothing through leaves nothing to export, even if
    // the list has stars.
    if (model_->rowCount() == 0) {
        Dialogs::information(this, tr("Export"), tr("There is nothing to export."));
        return;
    }
    const QString path =
        Dialogs::getSaveFileName(this, tr("Export Star Table"), QStringLiteral("detected_stars.csv"),
                                 tr("Comma/tab files (*.csv);;Tab-separated (*.tsv);;Text files (*.txt)"));
    if (path.isEmpty())
        return;
    // Tab-separated whatever the extension: the file is read back as this text.
    const QString text = starTableToText(model_->shownRows());
    const SaveOutcome outcome = saveFileAtomically(
        path,
        [&text](QIODevice& device) {
            QTextStream stream(&device);
            stream << text;
            // The stream buffers its text, so a failed write may surface only on flushing; the
            // status read before that could still be Ok.
            stream.flush();
            return stream.status() == QTextStream::Ok;
        },
        true);
    if (outcome == SaveOutcome::CannotOpen)
        Dialogs::warning(this, tr("Export"), tr("Could not write to that file."));
    else if (outcome == SaveOutcome::WriteFailed)
        Dialogs::warning(this, tr("Export"), tr("Could not save the file."));
}
