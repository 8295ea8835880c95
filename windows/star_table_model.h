// The item model of the detected-stars table: copies of every row, the rows
// the "Show:" filter lets through in display order, and the thumbnails of
// the rows a view asks for, made when first asked and kept in a small
// least-recently-used cache (by star index), so a table of many stars costs
// what is on screen. Sorting is stable; rows without a value (NaN or
// infinite key) gather at the bottom in both directions.
#pragma once

#include "windows/star_table_rows.h"

#include <QAbstractTableModel>
#include <QImage>

#include <list>
#include <memory>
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

    // The model reads sprites from the list it is given when a thumbnail is
    // asked for; a shared list keeps them alive as long as the model.
    void setSharedRows(std::shared_ptr<const std::vector<qve::Star>> stars, const std::vector<StarTableRow>& rows);
    // New rows of the same stars, whose sprites did not change: the list
    // and the thumbnails made from it stay.
    void restampRows(const std::vector<StarTableRow>& rows);
    // A copy of stars, for callers that own no shared list.
    void setRows(const std::vector<qve::Star>& stars, const std::vector<StarTableRow>& rows);
    void setFilter(int code);
    const std::vector<StarTableRow>& shownRows() const { return shownRows_; }
    // Every row as given, in the given order.
    const std::vector<StarTableRow>& allRows() const { return allRows_; }
    int filter() const { return filter_; }
    int sortColumn() const { return sortColumn_; }
    int sortOrder() const { return sortOrder_; }
    // The thumbnail of a star, from the cache or made now; null for an
    // index outside the list.
    QImage thumbnail(int starIndex) const;
    int cachedThumbnails() const { return int(thumbnailCache_.size()); }
    // Thumbnails made since the last setRows, and how many the bound evicted.
    int thumbnailsMade() const { return thumbnailsMade_; }
    int thumbnailEvictions() const { return thumbnailEvictions_; }

private:
    void applyFilter();
    void applySort();

    std::vector<StarTableRow> allRows_;
    std::vector<StarTableRow> shownRows_;
    std::shared_ptr<const std::vector<qve::Star>> stars_;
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
