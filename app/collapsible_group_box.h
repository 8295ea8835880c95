// A titled section whose corner arrow folds it down to its title line.
// With persist, the folded state lives under "ui/section/<letters and
// digits of the title>/collapsed".
#pragma once

#include <QGroupBox>

class QToolButton;
class QVBoxLayout;

class CollapsibleGroupBox : public QGroupBox {
    Q_OBJECT
public:
    CollapsibleGroupBox(const QString& title, QWidget* parent = nullptr,
                        bool collapsedByDefault = false, bool persist = true);
    ~CollapsibleGroupBox() override;

    void setCollapsed(bool collapsed);
    // Folds the section while it has nothing to offer (true), or gives it
    // back the state the user left it in (false), without storing anything:
    // a section folded by the program opens as the user left it after a
    // restart.
    void foldForNow(bool folded);
    bool isCollapsed() const { return collapsed_; }
    QVBoxLayout* contentLayout() const { return contentLayout_; }
    QWidget* contentWidget() const { return content_; }
    QToolButton* collapseButton() const { return button_; }
    QString sectionKey() const;

signals:
    void collapsedChanged(bool collapsed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyState();

    QToolButton* button_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* contentLayout_ = nullptr;
    bool collapsed_ = false;
    bool collapsedByDefault_ = false;
    bool persist_ = true;
};
