// The "Detected Stars" tool window: the star table with its filter, sort,
// row menu and export, the selected star's magnified sprite, and the
// sprite eraser's list with its own 100-step history. It owns no document
// data: the main window pushes rows and erasures in, with a source the
// window reads sprites through when it shows or exports one (each checked
// against its row, so a list replaced before the next refill shows no other
// star's sprite), and hears back through locateRequested and
// erasuresChanged.
#pragma once

#include "stars/star_records.h"
#include "windows/star_table_rows.h"

#include <QModelIndex>
#include <QString>
#include <QWidget>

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
    // Rows of a new star list, whose sprites the window reads through
    // source whenever it needs one; the source must stay callable as long
    // as the window shows these rows.
    void setStarSource(StarSpriteSource source, const std::vector<StarTableRow>& rows);
    // New rows of the stars last given, whose sprites did not change (a
    // render moved their depths): the sprites' peak and thumbnails stay.
    void restampRows(const std::vector<StarTableRow>& rows);
    // The rows last given, in star-list order.
    const std::vector<StarTableRow>& starRows() const;
    // The window keeps a copy of stars and reads it.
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
    void installSource(StarSpriteSource source, const std::vector<StarTableRow>& rows);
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
    void copySprite(const qve::Star* star);
    void saveSprite(const qve::Star* star, int number);
    const qve::Star* starOfRow(const StarTableRow& row) const { return starForRow(source_, row); }
    void exportTable();

    QTableView* table_ = nullptr;
    StarTableModel* model_ = nullptr;
    QComboBox* filterCombo_ = nullptr;
    QLabel* countLabel_ = nullptr;
    StarSpriteView* spriteView_ = nullptr;
    QLabel* detailLabel_ = nullptr;
    QCheckBox* normalizeCheck_ = nullptr;
    // Given to the model too, which makes its thumbnails through it.
    StarSpriteSource source_;
    // The list setStars was given; empty while the owner's source is used.
    std::vector<qve::Star> ownStars_;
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
