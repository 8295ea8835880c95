// "Locate in the Sky": the user names an object (with suggestions from the
// built-in catalogue) or types a position and an image scale, and the
// owner runs the plate solve. The dialog solves nothing itself: it asks
// through solveRequested(), the owner reads the fields back and drives the
// progress and verdict display through beginSolve, setStatusText,
// setProgress and finishSolve. Angles are degrees, scales arcsec per pixel.
#pragma once

#include <QDialog>
#include <QHash>
#include <QString>

class CollapsibleGroupBox;
class QCompleter;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStringListModel;

class SolveDialog : public QDialog {
    Q_OBJECT
public:
    SolveDialog(int imageWidth, int imageHeight, double raHint, double decHint, bool hintValid,
                QWidget* parent = nullptr);
    ~SolveDialog() override;

    // The field's trimmed text as a number; empty or not a number reads 0.
    double raDegrees() const;
    double decDegrees() const;
    double scaleArcsecPerPixel() const;

    void beginSolve();
    void setProgress(double fraction);
    void setStatusText(const QString& text);
    void finishSolve(bool ok, const QString& message);

    // True while a name lookup waits for its answer.
    bool isLookupRunning() const { return lookupRunning_; }

    // The direct solve refuses an RA or Dec that is empty or not a number
    // with this text, the one the owner uses for out-of-range values.
    static QString invalidPositionMessage();

signals:
    void solveRequested();
    void manualSolveRequested();

public slots:
    void resolveAndSolve();
    void onNameEdited(const QString& text);
    void onSuggestionPicked(const QString& text);
    void updateResolutionFromOptics();

protected:
    void done(int result) override;

private:
    enum class Tone { Neutral, Success, Failure };
    void applyResolvedTarget(const QString& name, double ra, double dec, bool fromBuiltIn);
    void requestDirectSolve();
    void showStatus(const QString& plainText);
    void setTone(Tone tone);
    void setInputsEnabled(bool enabled);

    QLineEdit* nameField_ = nullptr;
    QCompleter* completer_ = nullptr;
    QStringListModel* suggestionModel_ = nullptr;
    QHash<QString, int> suggestionMap_;
    QPushButton* nameLookupButton_ = nullptr;
    CollapsibleGroupBox* advancedSection_ = nullptr;
    QLineEdit* raField_ = nullptr;
    QLineEdit* decField_ = nullptr;
    QLineEdit* pixelSizeField_ = nullptr;
    QLineEdit* focalLengthField_ = nullptr;
    QLineEdit* resolutionField_ = nullptr;
    QPushButton* directSolveButton_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    QPushButton* manualSolveButton_ = nullptr;

    // The resolver runs a local event loop; these keep clicks made meanwhile
    // from starting a second lookup or a solve, and a dialog closed
    // meanwhile from solving with the late answer.
    bool lookupRunning_ = false;
    bool closedDuringLookup_ = false;
};
