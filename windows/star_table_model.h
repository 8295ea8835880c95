// The item model of the detected-stars table: copies of every row, the rows
// the "Show:" filter lets through in display order, and one thumbnail per
// star (by star index). Sorting is stable; rows without a value (NaN or
// infinite key) gather at the bottom in both directions.
#pragma once

#include "windows/star_table_rows.h"

#include <QAbstractTableModel>
#include <QImage>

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

    void setRows(const std::vector<qve::Star>& stars, const std::vector<StarTableRow>& rows);
    void setFilter(int code);
    const std::vector<StarTableRow>& shownRows() const { return shownRows_; }
    int filter() const { return filter_; }
    int sortColumn() const { return sortColumn_; }
    int sortOrder() const { return sortOrder_; }

private:
    void applyFilter();
    void applySort();

    std::vector<StarTableRow> allRows_;
    std::vector<StarTableRow> shownRows_;
    std::vector<QImage> thumbnails_;
    int filter_ = AllStars;
    int sortColumn_ = -1;
    int sortOrder_ = Qt::AscendingOrder;
};

// The sort key of a row in a column (NaN for the thumbnail column).
double starTableSortKey(const StarTableRow& row, int column);
// The Source column's text: name, " (wcs)", " (erased)" or " (not rendered)", " (edited)".
QString starTableSourceText(const StarTableRow& row);
