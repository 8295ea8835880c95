// A coffee-cup icon in a progress layout that appears once a job is
// projected to run for minutes, and then stays.
#pragma once

#include <QtGlobal>

class QBoxLayout;
class QLabel;
class QWidget;

class LongWaitHint {
public:
    LongWaitHint(QWidget* parent, QBoxLayout* layout);

    // Progress of the job: `done` of `total` steps.
    void tick(int done, int total);

    bool shown() const { return shown_; }
    QLabel* icon() const { return icon_; }

private:
    QLabel* icon_ = nullptr;
    qint64 startedMs_ = 0;
    qint64 firstStepMs_ = 0;
    int firstStep_ = -1;
    bool shown_ = false;
};
