// The "Detected Stars" tool window: the star table with its filter, sort,
// row menu and export, the selected star's magnified sprite, and the
// sprite eraser's list with its own 100-step history. It owns no document
// data: the main window pushes stars, rows and erasures in and hears back
// through locateRequested and erasuresChanged.
#pragma once

#include "stars/star_records.h"
#include "windows/star_table_rows.h"

#include <QModelIndex>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QTableView;
class QTableWidget;
class StarSpriteView;
class StarTableModel;
class UndoStack;

class StarTableWindow : public QWidget {
    Q_OBJECT
public:
    explicit StarTableWindow(QWidget* parent = nullptr);
    ~StarTableWindow() override;

    void setStarErasures(const std::vector<qve::StarErasure>& erasures);
    // The window reads sprites from a list shared with its owner, who does
    // not change it while shared.
    void setStars(std::shared_ptr<const std::vector<qve::Star>> stars, const std::vector<StarTableRow>& rows);
    // New rows of the stars last given, whose sprites did not change (a
    // render moved their depths): the sprites' peak and thumbnails stay.
    void restampRows(const std::vector<StarTableRow>& rows);
    // The rows last given, in star-list order.
    const std::vector<StarTableRow>& starRows() const;
    // Shares a copy of stars.
    void setStars(const std::vector<qve::Star>& stars, const std::vector<StarTableRow>& rows);

    int rowNear(double x, double y, double limit, bool preferInside) const;
    void selectRow(int row);
    int currentRow() const;
    bool selectionHasSprite() const;

    const std::vector<qve::StarErasure>& starErasures() const { return erasures_; }
    float globalPeak() const { return globalPeak_; }

signals:
    void locateRequested(double x, double y);
    void erasuresChanged(std::vector<qve::StarErasure> erasures);

private:
    void fillRows(const std::vector<StarTableRow>& rows, bool newList);
    void applyFilter();
    void sortOnSection(int section);
    void showDetail(const QModelIndex& index);
    void addErasureAt(double x, double y);
    void deleteSelectedErasure();
    void clearAllErasures();
    void commitErasures(const std::vector<qve::StarErasure>& list, const QString& label);
    void rebuildErasureList();
    void erasureSelectionChanged();
    void updateUndoButtons();
    void updateSpriteFeather();
    void tableMenu(const QPoint& pos);
    void erasureMenu(const QPoint& pos);
    void copySprite(const qve::Star& star);
    void saveSprite(const qve::Star& star, int number);
    void exportTable();

    QTableView* table_ = nullptr;
    StarTableModel* model_ = nullptr;
    QComboBox* filterCombo_ = nullptr;
    QLabel* countLabel_ = nullptr;
    StarSpriteView* spriteView_ = nullptr;
    QLabel* detailLabel_ = nullptr;
    QCheckBox* normalizeCheck_ = nullptr;
    // Shared with the model, which makes its thumbnails from it on demand.
    std::shared_ptr<const std::vector<qve::Star>> starList_ = std::make_shared<const std::vector<qve::Star>>();
    const std::vector<qve::Star>& stars() const { return *starList_; }
    float globalPeak_ = 0.0f;
    int sortColumn_ = -1;
    int sortOrder_ = Qt::AscendingOrder;
    std::vector<qve::StarErasure> erasures_;
    QCheckBox* outlinesCheck_ = nullptr;
    QDoubleSpinBox* radiusSpin_ = nullptr;
    QDoubleSpinBox* featherSpin_ = nullptr;
    QComboBox* modeCombo_ = nullptr;
    QTableWidget* erasureTable_ = nullptr;
    QPushButton* undoButton_ = nullptr;
    QPushButton* redoButton_ = nullptr;
    QPushButton* deleteButton_ = nullptr;
    QPushButton* clearButton_ = nullptr;
    UndoStack* undoStack_ = nullptr;
    bool rebuildingErasureList_ = false;
};
