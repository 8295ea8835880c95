// The "Flyby Script Editor" window: the flyby script as text, validated at
// every keystroke against the image size and frame rate the main window
// sets, loaded from and saved to script files, applied or played through
// applyRequested, and handed to the graphic editor on request. It holds no
// flyby state beyond the text; file problems show only in its status line.
#pragma once

#include <QDialog>
#include <QString>

class CodeEdit;
class FlybyHighlighter;
class QLabel;

class ScriptEditor : public QDialog {
    Q_OBJECT
public:
    explicit ScriptEditor(QWidget* parent = nullptr);

    QString script() const;
    // fps 0 or below becomes 24; validates.
    void setImageSize(int width, int height, int fps);
    // The document's script: replaces the text only when it differs (the
    // cursor and the editor's own undo survive an identical text); validates
    // in either case. The caller has settled any text not yet applied.
    void setScript(const QString& text);
    // The document's script as the window is opened again: text typed and
    // not applied stays in place of it, so that only a choice of the user
    // loses it.
    void showDocumentScript(const QString& text);
    // The text differs from the document's script last handed in.
    bool hasUnappliedText() const;
    // Back to the document's script.
    void discardUnappliedText();

    CodeEdit* codeEdit() const { return editor_; }
    QLabel* statusLabel() const { return status_; }
    QString currentFile() const { return currentFile_; }

signals:
    void applyRequested(const QString& script, bool play);
    void fileUsed(const QString& path);
    void switchToFlybyRequested();

public slots:
    void onValidate();
    // Close (the button, the title bar, Escape): text not applied is
    // applied or dropped first, as the user answers, or the window stays.
    void reject() override;
    void onApply();
    void onPlay();
    void onSave();
    void onLoad();

private:
    CodeEdit* editor_ = nullptr;
    QLabel* status_ = nullptr;
    int imageWidth_ = 0;
    int imageHeight_ = 0;
    int fps_ = 24;
    QString currentFile_;
    // The document's script as last handed in.
    QString documentText_;
    FlybyHighlighter* highlighter_ = nullptr;
};
