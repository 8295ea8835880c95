// Private to the manual solve canvas: the "Identify Object" prompt that
// turns a typed name or position into RA and Dec (degrees) through the
// shared target resolver, and closes with Accepted only with an answer.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;

namespace qvwin {

class NamePrompt : public QDialog {
public:
    NamePrompt(const QString& initialText, const QString& title, QWidget* parent = nullptr);

    // Valid after exec() returned Accepted.
    double ra() const { return ra_; }
    double dec() const { return dec_; }
    const QString& name() const { return name_; }

    void resolve();

protected:
    void done(int result) override;

private:
    double ra_ = 0.0;
    double dec_ = 0.0;
    QString name_;
    QLineEdit* input_ = nullptr;
    QLabel* status_ = nullptr;
    // The resolver runs a local event loop: a second Resolve meanwhile is
    // refused, and a prompt closed meanwhile ignores the late answer.
    bool resolving_ = false;
    bool closedWhileResolving_ = false;
};

} // namespace qvwin
