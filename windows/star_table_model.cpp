/*
 * Serves a flat, read-only table of stars to a Qt view: the full row list is kept as given, and a
 * filtered, sorted copy of it is what the view sees. Changes to rows, filter or order are wrapped
 * in a model reset, with the filter run before the sort because the sort works on the filtered
 * copy. Thumbnails are made on demand from the star source and held in a bounded cache keyed by
 * star index, so sorting and filtering do not discard them.
 */
#include "windows/star_table_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The order must match the column numbers used in starTableSortKey and data, which refer to
// columns by position.
const char* const kHeaders[StarTableModel::kColumns] = {
    "#", "Sprite", "Size (px)", "Source", "RA (deg)", "Dec (deg)", "Parallax (mas)",
    "Mag", "Distance (pc)", "Depth", "X (px)", "Y (px)", "Flux"};

const QString kDash = QStringLiteral("\u2014");

QString cellNumber(double v, int decimals)
{
    return std::isfinite(v) ? QString::number(v, 'f', decimals) : kDash;
}

bool passes(const StarTableRow& r, int filter)
{
    switch (filter) {
    case StarTableModel::AllStars: return true;
    // A source code outside 0 to 3 passes neither this filter nor the unmatched one, and an
    // unknown filter code shows no rows at all.
    case StarTableModel::MatchedOnly: return r.source == 1 || r.source == 2;
    case StarTableModel::UnmatchedOnly: return r.source == 0 || r.source == 3;
    case StarTableModel::NotRendered: return !r.rendered;
    case StarTableModel::Edited: return r.edited;
    default: return false;
    }
}

} // namespace

double starTableSortKey(const StarTableRow& r, int column)
{
    switch (column) {
    case 0: return double(r.number);
    // Sizes sort by area, not by their text: 5x8 counts as 40 and comes before 7x7 with 49.
    case 2: return double(r.spriteWidth) * double(r.spriteHeight);
    case 3: return double(r.source);
    case 4: return r.ra;
    case 5: return r.dec;
    case 6: return r.parallaxMas;
    case 7: return r.magnitude;
    case 8: return r.distancePc;
    case 9: return r.depth;
    case 10: return r.x;
    case 11: return r.y;
    case 12: return r.flux;
    default: return std::numeric_limits<double>::quiet_NaN();
    }
}

QString starTableSourceText(const StarTableRow& r)
{
    QString text = QLatin1String(starSourceName(r.source));
    if (std::isfinite(r.ra) && !r.coordsFromCatalog)
        text += QStringLiteral(" (wcs)");
    // Erased outranks the other states: such a row says neither not rendered nor edited, while the
    // wcs mark above is independent of it.
    if (r.erased)
        text += QStringLiteral(" (erased)");
    else if (!r.rendered)
        text += QStringLiteral(" (not rendered)");
    if (r.edited && !r.erased)
        text += QStringLiteral(" (edited)");
    return text;
}

StarTableModel::StarTableModel(QObject* parent) : QAbstractTableModel(parent) {}

int StarTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(shownRows_.size());
}

int StarTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant StarTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= int(shownRows_.size()) || index.column() < 0 ||
        index.column() >= kColumns)
        return {};
    const StarTableRow& r = shownRows_[std::size_t(index.row())];
    const int col = index.column();
    switch (role) {
    case Qt::DisplayRole:
        switch (col) {
        case 0: return r.number;
        case 1: return {};
        case 2:
            return r.spriteWidth >= 1 && r.spriteHeight >= 1
                       ? QStringLiteral("%1x%2").arg(r.spriteWidth).arg(r.spriteHeight)
                       : kDash;
        case 3: return starTableSourceText(r);
        case 4: return cellNumber(r.ra, 6);
        case 5: return cellNumber(r.dec, 6);
        case 6: return cellNumber(r.parallaxMas, 4);
        case 7: return cellNumber(r.magnitude, 3);
        case 8: return cellNumber(r.distancePc, 3);
        case 9: return cellNumber(r.depth, 4);
        case 10: return cellNumber(r.x, 2);
        case 11: return cellNumber(r.y, 2);
        case 12: return cellNumber(r.flux, 4);
        default: return {};
        }
    case Qt::DecorationRole:
        if (col == 1) {
            QImage picture = thumbnail(r);
            if (!picture.isNull())
                return picture;
        }
        return {};
    case Qt::ToolTipRole:
        // Tested before the rendered flag so that an erased row gets this explanation even when it
        // is also not rendered.
        if ((col == 3 || col == 9) && r.erased)
            return QStringLiteral("The sprite eraser removed this sprite entirely. The row stays so edits never "
                                  "renumber the table; deleting the erasure brings the star back");
        if ((col == 3 || col == 9) && !r.rendered)
            return QStringLiteral("Not composited: dropped by the Max stars cap, or unmatched with Omit selected");
        if (col == 3 && r.edited)
            return QStringLiteral("A sprite eraser area reaches into this sprite");
        if (col == 4)
            return r.coordsFromCatalog ? QStringLiteral("From the matched catalog row")
                                       : QStringLiteral("Derived from the plate solution");
        return {};
    case Qt::TextAlignmentRole:
        return col == 3 ? int(Qt::AlignLeft | Qt::AlignVCenter) : int(Qt::AlignRight | Qt::AlignVCenter);
    default: return {};
    }
}

QVariant StarTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumns)
        return {};
    return QString::fromLatin1(kHeaders[section]);
}

Qt::ItemFlags StarTableModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

void StarTableModel::sort(int column, Qt::SortOrder order)
{
    // The sprite column has no sort key. Ignoring it, and out-of-range columns, keeps the current
    // order.
    if (column == 1 || column < 0 || column >= kColumns)
        return;
    beginResetModel();
    sortColumn_ = column;
    sortOrder_ = order;
    applySort();
    endResetModel();
}

void StarTableModel::setStarSource(StarSpriteSource source, const std::vector<StarTableRow>& rows)
{
    // Swapping with an empty vector releases the memory of an earlier setRows; clear() would keep
    // the capacity.
    std::vector<qve::Star>().swap(ownStars_);
    installSource(std::move(source), rows);
}

void StarTableModel::setRows(const std::vector<qve::Star>& stars, const std::vector<StarTableRow>& rows)
{
    // The model keeps its own copy and builds the source over that member, so the caller's vector
    // need not outlive the call.
    ownStars_ = stars;
    installSource(starSourceOver(&ownStars_), rows);
}

void StarTableModel::installSource(StarSpriteSource source, const std::vector<StarTableRow>& rows)
{
    beginResetModel();
    allRows_ = rows;
    source_ = std::move(source);
    // The sprites may have changed with the list: every thumbnail goes.
    thumbnailCache_.clear();
    // The slots hold iterators into the cache list, so the two must be emptied together or a
    // lookup would follow a dead iterator.
    thumbnailSlots_.clear();
    thumbnailsMade_ = 0;
    thumbnailEvictions_ = 0;
    applyFilter();
    applySort();
    endResetModel();
}

void StarTableModel::restampRows(const std::vector<StarTableRow>& rows)
{
    // Unlike installSource, this keeps the star source and the cached thumbnails, so it suits new
    // row values over unchanged sprites. After a change of pixels the old pictures would stay.
    beginResetModel();
    allRows_ = rows;
    applyFilter();
    applySort();
    endResetModel();
}

QImage StarTableModel::thumbnail(const StarTableRow& row) const
{
    if (!source_ || row.starIndex < 0)
        return {};
    const qve::Star* star = source_(row.starIndex);
    if (!star)
        return {};
    // Another star under the row's index (the owner's list was replaced
    // and the table not yet refilled): neither its picture nor one cached
    // from the row's own star, which the list no longer holds.
    if (!starFitsRow(*star, row))
        return makeStarThumbnail(qve::Star());
    const int starIndex = row.starIndex;
    const auto found = thumbnailSlots_.find(starIndex);
    if (found != thumbnailSlots_.end()) {
        // Moves the entry to the front as the most recently used. splice leaves list iterators
        // valid, so the slot needs no update.
        thumbnailCache_.splice(thumbnailCache_.begin(), thumbnailCache_, found->second);
        return found->second->second;
    }
    thumbnailCache_.emplace_front(starIndex, makeStarThumbnail(*star));
    thumbnailSlots_[starIndex] = thumbnailCache_.begin();
    ++thumbnailsMade_;
    // The least recently used entry sits at the back. Its slot goes first, because the key is read
    // from the entry that pop_back destroys.
    if (int(thumbnailCache_.size()) > kThumbnailCacheSize) {
        thumbnailSlots_.erase(thumbnailCache_.back().first);
        thumbnailCache_.pop_back();
        ++thumbnailEvictions_;
    }
    return thumbnailCache_.front().second;
}

void StarTableModel::setFilter(int code)
{
    beginResetModel();
    filter_ = code;
    applyFilter();
    applySort();
    endResetModel();
}

void StarTableModel::applyFilter()
{
    // Starts again from the full list in its given order, which undoes the sorting, so callers run
    // applySort afterwards.
    shownRows_.clear();
    for (const StarTableRow& r : allRows_)
        if (passes(r, filter_))
            shownRows_.push_back(r);
}

void StarTableModel::applySort()
{
    if (sortColumn_ < 0)
        return;
    const int column = sortColumn_;
    const bool descending = sortOrder_ == Qt::DescendingOrder;
    // Keys once per row, so the comparison reads no row and NaN never
    // breaks the ordering: non-finite keys form one class after the rest.
    std::vector<std::pair<double, std::size_t>> keys(shownRows_.size());
    for (std::size_t i = 0; i < shownRows_.size(); ++i)
        keys[i] = {starTableSortKey(shownRows_[i], column), i};
    // Non-finite keys come last in both directions: 3, NaN, 1 sorted descending gives 3, 1, NaN.
    // Stability keeps ties in their previous order, so sorting by magnitude and then by source
    // leaves each source group ordered by magnitude, until a refilter restores the given order
    // first.
    std::stable_sort(keys.begin(), keys.end(), [descending](const auto& a, const auto& b) {
        const bool fa = std::isfinite(a.first), fb = std::isfinite(b.first);
        if (fa != fb)
            return fa;
        if (!fa)
            return false;
        return descending ? a.first > b.first : a.first < b.first;
    });
    std::vector<StarTableRow> sorted;
    sorted.reserve(shownRows_.size());
    // Each index occurs once in keys, so no row is read after it has been moved from.
    for (const auto& k : keys)
        sorted.push_back(std::move(shownRows_[k.second]));
    shownRows_ = std::move(sorted);
}
