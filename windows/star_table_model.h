// The item model of the detected-stars table: copies of every row, the rows
// the "Show:" filter lets through in display order, and the thumbnails of
// the rows a view asks for, made when first asked from the owner's star
// source and kept in a small least-recently-used cache (by star index), so
// a table of many stars costs what is on screen. A row whose star the
// source no longer has shows the plain background. Sorting is stable; rows
// without a value (NaN or infinite key) gather at the bottom in both
// directions.
#pragma once

#include "windows/star_table_rows.h"

#include <QAbstractTableModel>
#include <QImage>

#include <list>
#include <unordered_map>
#include <vector>

class StarTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Filter codes: the index of the window's "Show:" combo box.
    enum Filter { AllStars = 0, MatchedOnly = 1, UnmatchedOnly = 2, NotRendered = 3, Edited = 4 };
    static constexpr int kColumns = 13;

    explicit StarTableModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // The thumbnails held at most: a few screens of rows.
    static constexpr int kThumbnailCacheSize = 256;

    // Rows of a new star list, whose sprites the model reads through source
    // when a thumbnail is asked for; the thumbnails of the last list go.
    void setStarSource(StarSpriteSource source, const std::vector<StarTableRow>& rows);
    // New rows of the same stars, whose sprites did not change: the source
    // and the thumbnails made through it stay.
    void restampRows(const std::vector<StarTableRow>& rows);
    // The model keeps a copy of stars and reads it, for callers that keep
    // no list of their own.
    void setRows(const std::vector<qve::Star>& stars, const std::vector<StarTableRow>& rows);
    // The row's own star through the source, or null (see starForRow).
    const qve::Star* starOfRow(const StarTableRow& row) const { return starForRow(source_, row); }
    void setFilter(int code);
    const std::vector<StarTableRow>& shownRows() const { return shownRows_; }
    // Every row as given, in the given order.
    const std::vector<StarTableRow>& allRows() const { return allRows_; }
    int filter() const { return filter_; }
    int sortColumn() const { return sortColumn_; }
    int sortOrder() const { return sortOrder_; }
    // The thumbnail of the row's star, from the cache or made now; the
    // plain background when the source has another star at the row's
    // index, null when it has none.
    QImage thumbnail(const StarTableRow& row) const;
    int cachedThumbnails() const { return int(thumbnailCache_.size()); }
    // Thumbnails made since the last new list, and how many the bound evicted.
    int thumbnailsMade() const { return thumbnailsMade_; }
    int thumbnailEvictions() const { return thumbnailEvictions_; }

private:
    void applyFilter();
    void applySort();
    void installSource(StarSpriteSource source, const std::vector<StarTableRow>& rows);

    std::vector<StarTableRow> allRows_;
    std::vector<StarTableRow> shownRows_;
    StarSpriteSource source_;
    // The list setRows was given; empty while the owner's source is used.
    std::vector<qve::Star> ownStars_;
    // Most recently used first; the map points into the list.
    mutable std::list<std::pair<int, QImage>> thumbnailCache_;
    mutable std::unordered_map<int, std::list<std::pair<int, QImage>>::iterator> thumbnailSlots_;
    mutable int thumbnailsMade_ = 0;
    mutable int thumbnailEvictions_ = 0;
    int filter_ = AllStars;
    int sortColumn_ = -1;
    int sortOrder_ = Qt::AscendingOrder;
};

// The sort key of a row in a column (NaN for the thumbnail column).
double starTableSortKey(const StarTableRow& row, int column);
// The Source column's text: name, " (wcs)", " (erased)" or " (not rendered)", " (edited)".
QString starTableSourceText(const StarTableRow& row);
