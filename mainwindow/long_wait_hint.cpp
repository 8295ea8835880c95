/*
 * Projects the remaining time of a job from its average pace and reveals an icon once the wait
 * looks long. The first tick with progress sets the baseline, later ones measure against it, and
 * after the icon shows, further ticks return at once.
 */
#include "mainwindow/long_wait_hint.h"

#include "app/theme_manager.h"
#include "app/tool_buttons.h"
#include "mainwindow/window_clock.h"

#include <QBoxLayout>
#include <QLabel>

namespace {

// A steaming cup on its saucer.
const char kCoffeeCupSvg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 80 80">
<path d="M26 22 C22 16 30 12 26 6" fill="none" stroke="#5A2D0C" stroke-width="3" stroke-linecap="round"/>
<path d="M38 22 C34 16 42 12 38 6" fill="none" stroke="#5A2D0C" stroke-width="3" stroke-linecap="round"/>
<path d="M50 22 C46 16 54 12 50 6" fill="none" stroke="#5A2D0C" stroke-width="3" stroke-linecap="round"/>
<path d="M60 36 C72 36 72 54 58 54" fill="none" stroke="#5A2D0C" stroke-width="4"/>
<path d="M16 28 H62 V50 C62 62 52 68 39 68 C26 68 16 62 16 50 Z" fill="#B5661F"/>
<ellipse cx="39" cy="30" rx="22" ry="4" fill="#8C4A16"/>
<ellipse cx="27" cy="44" rx="4" ry="9" fill="#D98C4A" opacity="0.75"/>
<path d="M8 72 H70" stroke="#5A2D0C" stroke-width="4" stroke-linecap="round"/>
</svg>)";

}  // namespace

// With a null layout the icon is still a child of parent, but nobody positions it.
LongWaitHint::LongWaitHint(QWidget* parent, QBoxLayout* layout) : icon_(new QLabel(parent)) {
    icon_->setPixmap(toolIconPixmap(kCoffeeCupSvg, 34, ThemeManager::instance()->isDark()));
    icon_->setToolTip(QStringLiteral("This one will take a few minutes."));
    icon_->hide();
    if (layout) layout->addWidget(icon_, 0);
    startedMs_ = WindowClock::nowMs();
}

void LongWaitHint::tick(int done, int total) {
    if (shown_ || total <= 0 || done <= 0) return;
    // Timing starts at the first finished step, so slow preparation before it does not inflate the
    // pace.
    if (firstStep_ < 0) {
        firstStep_ = done;
        firstStepMs_ = WindowClock::nowMs();
        return;
    }
    const int steps = done - firstStep_;
    const double seconds = double(WindowClock::nowMs() - firstStepMs_) / 1000.0;
    // Eight steps and four seconds keep a jerky start from deciding. With a baseline of 1, done 11
    // after 5 s is 0.5 s a step: a total of 300 leaves 289 steps, 144.5 s, and shows the icon; a
    // total of 200 leaves 94.5 s and does not.
    if (steps >= 8 && seconds >= 4.0 && (seconds / steps) * double(total - done) >= 120.0) {
        shown_ = true;
        icon_->show();
    }
}
