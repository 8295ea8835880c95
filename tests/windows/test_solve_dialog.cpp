// "Locate in the Sky": its display states, name suggestions, lookups
// through the SIMBAD stand-in on 127.0.0.1, the refusals while a lookup
// waits, and one real solve run the way the main window runs it.
#include "windows/solve_dialog.h"

#include "app/collapsible_group_box.h"
#include "astrometry/label_catalog.h"
#include "astrometry/plate_solver.h"
#include "tests/astrometry/synthetic_frame.h"
#include "tests/windows/window_test_support.h"
#include "windows/status_line.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using qvtest::shownText;

// Drives the dialog through its widgets and signals, with a local fake service recording each
// lookup it receives. A name is resolved from the built-in catalogue, read as a typed position or
// sent to the service; success fills the RA and Dec fields and emits solveRequested. The owner
// then reads those fields and reports back through beginSolve, setStatusText, setProgress and
// finishSolve. This name has to stay absent from the built-in catalogue, or the lookup tests would
// be answered without the service.
const QString kSimbadOnly = QStringLiteral("Zeta Fakeobj");

// Looks the child widgets up once by object name. The pointers are not owned, so a Parts is usable
// only while its dialog lives. A renamed widget leaves a null pointer here, which shows up when a
// test first uses it.
struct Parts {
    explicit Parts(SolveDialog& d)
        : name(d.findChild<QLineEdit*>("nameField")), lookup(d.findChild<QPushButton*>("nameLookupButton")),
          ra(d.findChild<QLineEdit*>("raField")), dec(d.findChild<QLineEdit*>("decField")),
          pixel(d.findChild<QLineEdit*>("pixelSizeField")), focal(d.findChild<QLineEdit*>("focalLengthField")),
          resolution(d.findChild<QLineEdit*>("resolutionField")), direct(d.findChild<QPushButton*>("directSolveButton")),
          status(d.findChild<QLabel*>("statusLabel")), progress(d.findChild<QProgressBar*>("progressBar")),
          close(d.findChild<QPushButton*>("closeButton")), manual(d.findChild<QPushButton*>("manualSolveButton")),
          advanced(d.findChild<CollapsibleGroupBox*>("Advanced Search")), completer(d.findChild<QCompleter*>())
    {
    }
    // Reads the completer's source list, not the rows its popup displays. The cast is unchecked
    // and relies on the dialog giving the completer a QStringListModel.
    QStringList suggestions() const
    {
        return static_cast<QStringListModel*>(completer->model())->stringList();
    }
    // The widgets that must be disabled during a solve and enabled after it. Close is left out
    // because it stays usable throughout, and the manual button because its visibility follows the
    // verdict.
    QList<QWidget*> inputs() const { return {name, lookup, ra, dec, pixel, focal, resolution, direct}; }
    QLineEdit* name;
    QPushButton* lookup;
    QLineEdit *ra, *dec, *pixel, *focal, *resolution;
    QPushButton* direct;
    QLabel* status;
    QProgressBar* progress;
    QPushButton *close, *manual;
    CollapsibleGroupBox* advanced;
    QCompleter* completer;
};

// Sends real key events, so QLineEdit emits textEdited for each character; setText() would emit
// only textChanged. Tests about reactions to typing use this, the others set the text directly.
void typeName(QLineEdit* field, const QString& text)
{
    field->clear();
    QTest::keyClicks(field, text);
}

class SolveDialogTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test goes on without a
    // listening service or with a name that the built-in catalogue knows.
    void SetUp() override
    {
        clearSettings();
        simbad_.install();
        ASSERT_TRUE(simbad_.listening());
        ASSERT_LT(qvlabel::lookup(kSimbadOnly), 0);
    }
    // GoogleTest builds a new fixture for each test, so the recorded targets do not carry over
    // from one test to the next.
    qvtest::LocalSimbad simbad_;
};

TEST_F(SolveDialogTest, OpensReadyWithTheHintAndAdvancedSearchCollapsed)
{
    // Advanced Search closes at every opening even when left open last time.
    QSettings().setValue(QStringLiteral("ui/section/AdvancedSearch/collapsed"), false);
    struct Case {
        bool hint;
        const char* ra;
        const char* dec;
    };
    // Both rounds pass the same coordinates; the flag alone decides whether they appear. Fields
    // use five decimals, so 24.117 is shown as 24.11700.
    for (const Case c : {Case{true, "56.75000", "24.11700"}, Case{false, "", ""}}) {
        SolveDialog d(6000, 4000, 56.75, 24.117, c.hint);
        Parts p(d);
        EXPECT_EQ(d.windowTitle(), "Locate in the Sky");
        EXPECT_EQ(p.ra->text(), c.ra);
        EXPECT_EQ(p.dec->text(), c.dec);
        EXPECT_TRUE(p.advanced->isCollapsed());
        EXPECT_EQ(shownText(p.status), "Ready.");
        EXPECT_EQ(p.status->styleSheet(), qvwin::kStatusNeutralStyle);
        // The dialog is not shown in this test, so isVisible() would be false for every child.
        // isHidden() tells whether the widget itself was hidden.
        EXPECT_TRUE(p.progress->isHidden());
        EXPECT_TRUE(p.manual->isHidden());
        EXPECT_EQ(p.close->text(), "Close");
        EXPECT_GE(d.minimumWidth(), 380);
    }
}

TEST_F(SolveDialogTest, SuggestionsFollowTheTypedText)
{
    SolveDialog d(100, 100, 0, 0, false);
    Parts p(d);
    d.show();
    typeName(p.name, "M4");
    const QStringList m4 = p.suggestions();
    EXPECT_GE(m4.size(), 2);
    EXPECT_LE(m4.size(), 16);
    // Leaves just "M", which is too short for suggestions, so the earlier list has to be emptied
    // and not kept.
    QTest::keyClick(p.name, Qt::Key_Backspace);
    EXPECT_TRUE(p.suggestions().isEmpty()) << "one character clears the list";
    // Case, leading zeros and spaces are ignored, so the three forms yield the same single object,
    // listed under its primary name and not under the typed one.
    for (const char* typed : {"m045", "M 45", " M45 "}) {
        typeName(p.name, typed);
        EXPECT_EQ(p.suggestions(), QStringList{QString::fromUtf8(qvlabel::catalogObjects[qvlabel::lookup("M45")].primary)})
            << typed;
    }
    // Long enough to be looked up, but nothing remains once the punctuation is dropped.
    typeName(p.name, ".,;-");
    EXPECT_TRUE(p.suggestions().isEmpty());
}

TEST_F(SolveDialogTest, APickedSuggestionSolvesWithoutTheService)
{
    SolveDialog d(100, 100, 0, 0, false);
    Parts p(d);
    QSignalSpy solves(&d, &SolveDialog::solveRequested);
    d.show();
    typeName(p.name, "M45");
    ASSERT_EQ(p.suggestions().size(), 1);
    const QString picked = p.suggestions().front();
    const qvlabel::CatalogObject& o = qvlabel::catalogObjects[qvlabel::lookup("M45")];
    // Called directly, so this test needs no popup and also runs where windows cannot be
    // activated.
    d.onSuggestionPicked(picked);
    EXPECT_EQ(solves.count(), 1);
    EXPECT_TRUE(simbad_.targets().isEmpty());
    // The fields carry five decimals while the status line below rounds the same values to four.
    EXPECT_EQ(p.ra->text(), QString::number(o.raDeg, 'f', 5));
    EXPECT_EQ(p.dec->text(), QString::number(o.decDeg, 'f', 5));
    EXPECT_EQ(shownText(p.status), QStringLiteral("Resolved %1 -> RA %2, Dec %3. Solving...")
                                       .arg(picked, QString::number(o.raDeg, 'f', 4), QString::number(o.decDeg, 'f', 4)));
    EXPECT_EQ(p.status->styleSheet(), qvwin::kStatusSuccessStyle);
}

TEST_F(SolveDialogTest, EnterOnATypedPositionFillsTheFieldsAndSolvesOnce)
{
    SolveDialog d(100, 100, 0, 0, false);
    Parts p(d);
    QSignalSpy solves(&d, &SolveDialog::solveRequested);
    d.show();
    // Two numbers separated by a space are taken as RA and Dec in degrees, so neither the
    // catalogue nor the service is needed.
    typeName(p.name, "83.822 -5.391");
    QTest::keyClick(p.name, Qt::Key_Return);
    // Return in a QDialog can also press a default button, so one key could start two solves if
    // both paths reacted.
    EXPECT_EQ(solves.count(), 1) << "one key press, one solve";
    EXPECT_EQ(p.ra->text(), "83.82200");
    EXPECT_EQ(p.dec->text(), "-5.39100");
    EXPECT_FALSE(shownText(p.status).contains("SIMBAD"));
    EXPECT_TRUE(simbad_.targets().isEmpty());
}

TEST_F(SolveDialogTest, LookupResultsFromTheService)
{
    struct Case {
        const char* what;
        qvtest::FakeSimbad::Mode mode;
        QByteArray body;
        bool solves;
        QString shown;  // start of the status text
        const char* style;
    };
    // A header without rows means not found, while a row without numbers is a parse failure. For
    // the dropped connection only the start of the message is compared, since the reason after it
    // may vary.
    const Case cases[] = {
        {"found", qvtest::FakeSimbad::Answer, "ra\tdec\n83.6331\t22.0145\n", true,
         "Resolved " + kSimbadOnly + " (SIMBAD) -> RA 83.6331, Dec 22.0145. Solving...", qvwin::kStatusSuccessStyle},
        {"not found", qvtest::FakeSimbad::Answer, "ra\tdec\n", false, "Object not found: " + kSimbadOnly,
         qvwin::kStatusFailureStyle},
        {"malformed", qvtest::FakeSimbad::Answer, "ra\tdec\nabc\txyz\n", false,
         "Could not parse SIMBAD coordinates for: " + kSimbadOnly, qvwin::kStatusFailureStyle},
        {"dropped", qvtest::FakeSimbad::Drop, "", false, "Could not reach SIMBAD: ", qvwin::kStatusFailureStyle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The 10 and 20 hint gives the fields known contents, so a failed lookup that cleared or
        // overwrote them would be noticed.
        SolveDialog d(100, 100, 10.0, 20.0, true);
        Parts p(d);
        QSignalSpy solves(&d, &SolveDialog::solveRequested);
        simbad_.answer(c.body);
        simbad_.setMode(c.mode);
        bool lookupDisabledMeanwhile = false;
        // Runs while click() below is still waiting for the reply, which is the only moment the
        // disabled button can be seen. It refers to locals of this round and is replaced in the
        // next round before another request is made.
        simbad_.onRequest([&] { lookupDisabledMeanwhile = !p.lookup->isEnabled(); });
        p.name->setText(kSimbadOnly);
        // Returns only when the lookup has finished, so the outcome can be checked straight away
        // without waiting for a signal.
        p.lookup->click();
        EXPECT_TRUE(lookupDisabledMeanwhile);
        EXPECT_TRUE(p.lookup->isEnabled());
        EXPECT_EQ(solves.count(), c.solves ? 1 : 0);
        EXPECT_TRUE(shownText(p.status).startsWith(c.shown)) << shownText(p.status).toStdString();
        EXPECT_EQ(p.status->styleSheet(), c.style);
        if (!c.solves) {
            EXPECT_EQ(p.ra->text(), "10.00000") << "a failed lookup keeps the fields";
            EXPECT_EQ(p.dec->text(), "20.00000");
        }
    }
    // The last callback still refers to a dialog that no longer exists, so it is removed before
    // anything else could call it.
    simbad_.onRequest({});
}

TEST_F(SolveDialogTest, HostileNamesAreShownLiterallyAndSentEncoded)
{
    const QString controls = QString::fromLatin1("\x01\x02\x1b[31m");
    const QString names[] = {
        "<b>Zeta</b> & 'Fake'",      "100% \"quoted\" name",        QString::fromUtf8("Étoile Ω Fakeobj"),
        "Zeta" + controls + "Fake",  QString(400, QChar('x')),       "' OR 1=1 --",
    };
    // The reply has no rows, so every name that is sent ends as not found and the status text
    // repeats it.
    simbad_.answer("ra\tdec\n");
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        SolveDialog d(100, 100, 0, 0, false);
        Parts p(d);
        QSignalSpy solves(&d, &SolveDialog::solveRequested);
        // Targets accumulate over the loop, so each name is judged by the increase: one request if
        // it fits the length limit, none if it does not.
        const int before = int(simbad_.targets().size());
        p.name->setText(name);
        p.lookup->click();
        EXPECT_EQ(solves.count(), 0);
        EXPECT_LE(simbad_.targets().size(), before + 1);
        EXPECT_EQ(p.status->styleSheet(), qvwin::kStatusFailureStyle);
        // Compares what the user sees, not the label's markup, so "<b>Zeta</b>" must appear with
        // its tags as plain characters.
        const QString shown = shownText(p.status);
        if (name.size() > qve::kSimbadMaxNameLength) {
            EXPECT_EQ(simbad_.targets().size(), before) << "too long to send";
        } else {
            ASSERT_EQ(simbad_.targets().size(), before + 1);
            EXPECT_EQ(shown, "Object not found: " + name.trimmed()) << "shown exactly as typed";
            const QByteArray target = simbad_.targets().last();
            // These characters have to be percent-encoded in the request; a raw space, for
            // instance, would end the target within the HTTP request line.
            for (char c : {' ', '"', '<', '\'', '\x01', '\x1b'})
                EXPECT_FALSE(target.contains(c)) << int(c);
        }
    }
}

TEST_F(SolveDialogTest, NothingElseStartsWhileALookupWaits)
{
    SolveDialog d(100, 100, 10.0, 20.0, true);
    Parts p(d);
    QSignalSpy solves(&d, &SolveDialog::solveRequested);
    d.show();
    typeName(p.name, "M45");  // suggestions exist to be picked
    // Taken before the name is replaced below, so the callback has a real suggestion to pick while
    // the lookup waits.
    const QString pleiades = p.suggestions().value(0);
    p.name->setText(kSimbadOnly);
    simbad_.answer("ra\tdec\n83.6331\t22.0145\n");
    // Starts at -1 so that a callback that never ran cannot pass for one that saw no solves.
    int solvesMeanwhile = -1;
    // Tries the four other ways to start work from inside the waiting lookup. The fields hold a
    // valid 10 and 20, so the direct solve is refused because of the lookup and not because of its
    // position.
    simbad_.onRequest([&] {
        EXPECT_TRUE(d.isLookupRunning());
        d.resolveAndSolve();
        QTest::keyClick(p.name, Qt::Key_Return);
        p.direct->click();
        d.onSuggestionPicked(pleiades);
        solvesMeanwhile = solves.count();
    });
    p.lookup->click();
    simbad_.onRequest({});
    EXPECT_EQ(solvesMeanwhile, 0);
    EXPECT_EQ(simbad_.targets().size(), 1) << "no second request";
    // The one solve belongs to the original lookup, and the field below holds its answer, so the
    // refused attempts did not disturb it.
    EXPECT_EQ(solves.count(), 1);
    EXPECT_EQ(p.ra->text(), "83.63310");
}

TEST_F(SolveDialogTest, ClosingDuringALookupIgnoresTheLateAnswer)
{
    SolveDialog d(100, 100, 10.0, 20.0, true);
    Parts p(d);
    QSignalSpy solves(&d, &SolveDialog::solveRequested);
    d.show();
    p.name->setText(kSimbadOnly);
    simbad_.answer("ra\tdec\n83.6331\t22.0145\n");
    // Closes the dialog after the request has gone out but before its reply is handled. The reply
    // is a valid position, so only the closing can explain that no solve follows and the field
    // keeps 10.00000.
    simbad_.onRequest([&] { p.close->click(); });
    p.lookup->click();
    simbad_.onRequest({});
    EXPECT_EQ(simbad_.targets().size(), 1);
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(solves.count(), 0);
    EXPECT_EQ(p.ra->text(), "10.00000");
}

TEST_F(SolveDialogTest, AnEmptyNameAsksForOne)
{
    SolveDialog d(100, 100, 0, 0, false);
    Parts p(d);
    // Puts the label in the failure style first, so the check below shows that the prompt does not
    // switch it to another style.
    d.finishSolve(false, "earlier failure");
    // Blanks alone count as an empty name and must not reach the service.
    p.name->setText("   ");
    p.lookup->click();
    EXPECT_EQ(shownText(p.status), "Enter an object name to resolve (e.g. M45).");
    EXPECT_EQ(p.status->styleSheet(), qvwin::kStatusFailureStyle) << "the style stays";
    EXPECT_TRUE(simbad_.targets().isEmpty());
}

TEST_F(SolveDialogTest, ResolutionFollowsPixelSizeAndFocalLength)
{
    struct Case {
        const char* pixel;
        const char* focal;
        const char* resolution;
    };
    // The scale is 206.265 times the pixel size in micrometres over the focal length in
    // millimetres: 206.265 * 3.76 / 600 = 1.2926, shown as 1.293. If either value is missing,
    // zero, negative or not a number, the resolution already in the field stays, here 7.000.
    const Case cases[] = {
        {"3.76", "600", "1.293"}, {" 4.63 ", "1000", "0.955"}, {"0", "600", "7.000"},
        {"-3", "600", "7.000"},   {"abc", "600", "7.000"},      {"3.76", "", "7.000"},
        {"3.76", "0", "7.000"},
    };
    for (const Case& c : cases) {
        SolveDialog d(100, 100, 0, 0, false);
        Parts p(d);
        p.resolution->setText("7.000");
        // With the pixel size still empty, typing the focal length changes nothing. The result
        // therefore comes from the pixel size typed next, and the last key decides the final
        // value.
        typeName(p.focal, c.focal);
        typeName(p.pixel, c.pixel);
        EXPECT_EQ(p.resolution->text(), c.resolution) << c.pixel << " / " << c.focal;
    }
    SolveDialog d(100, 100, 0, 0, false);
    Parts p(d);
    // The link runs one way: a typed resolution is used as it is and does not fill in the other
    // two fields.
    typeName(p.resolution, "2.5");
    EXPECT_TRUE(p.pixel->text().isEmpty());
    EXPECT_TRUE(p.focal->text().isEmpty());
    EXPECT_DOUBLE_EQ(d.scaleArcsecPerPixel(), 2.5);
}

TEST_F(SolveDialogTest, DisplayStatesOfASolve)
{
    SolveDialog d(100, 100, 0, 0, false);
    Parts p(d);
    d.show();
    d.beginSolve();
    for (QWidget* w : p.inputs())
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    // Close remains available so that the user can leave during a solve.
    EXPECT_TRUE(p.close->isEnabled());
    EXPECT_TRUE(p.progress->isVisible());
    EXPECT_EQ(p.progress->value(), 0);

    struct Progress {
        double fraction;
        int value;
    };
    // Percentages are rounded to the nearest whole number, not cut off: 0.004 gives 0, 0.005 gives
    // 1 and 0.996 gives 100.
    for (const Progress c : {Progress{0.0, 0}, {0.004, 0}, {0.005, 1}, {0.5, 50}, {0.996, 100}, {1.0, 100}}) {
        d.setProgress(c.fraction);
        EXPECT_EQ(p.progress->value(), c.value) << c.fraction;
    }
    d.setStatusText("<b>Matching</b> stars & quads");
    EXPECT_EQ(shownText(p.status), "<b>Matching</b> stars & quads") << "stage texts are shown literally";

    struct Verdict {
        bool ok;
        QString message;
        QString html;  // what the label holds
        const char* style;
        const char* close;
        bool manualShown;
    };
    // The bold prefix needs both a success and the exact text "Solved:" at the start, so "solved:"
    // and a failed "Solved:" stay plain. The rest of the message is escaped, as "<3" becomes
    // "&lt;3". The close caption and the manual button follow the flag and not the wording.
    const Verdict verdicts[] = {
        {true, "Solved: center RA=1.0000", "<b>Solved:</b> center RA=1.0000", qvwin::kStatusSuccessStyle, "Done", false},
        {false, "Too few stars <3", "Too few stars &lt;3", qvwin::kStatusFailureStyle, "Close", true},
        {true, "Located: near M42", "Located: near M42", qvwin::kStatusSuccessStyle, "Done", false},
        {true, "solved: lower case", "solved: lower case", qvwin::kStatusSuccessStyle, "Done", false},
        {false, "Solved: but not ok", "Solved: but not ok", qvwin::kStatusFailureStyle, "Close", true},
        {true, "Solved: <i>M42</i>", "<b>Solved:</b> &lt;i&gt;M42&lt;/i&gt;", qvwin::kStatusSuccessStyle, "Done",
         false},
    };
    for (const Verdict& v : verdicts) {
        SCOPED_TRACE(v.message.toStdString());
        // Starting again before each verdict disables the inputs, so finding them enabled
        // afterwards is the work of finishSolve. It also shows that nothing of the previous
        // verdict remains.
        d.beginSolve();
        d.finishSolve(v.ok, v.message);
        EXPECT_EQ(p.status->textFormat(), Qt::RichText);
        EXPECT_EQ(p.status->text(), v.html);
        EXPECT_EQ(p.status->styleSheet(), v.style);
        EXPECT_EQ(p.close->text(), v.close);
        EXPECT_EQ(p.manual->isVisible(), v.manualShown);
        EXPECT_TRUE(p.progress->isHidden());
        for (QWidget* w : p.inputs())
            EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    }
}

TEST_F(SolveDialogTest, TheDirectSolveRefusesAnEmptyOrNonNumericPosition)
{
    struct Case {
        const char* ra;
        const char* dec;
        const char* resolution;
        bool solves;
    };
    // An unfinished exponent such as "1e" is not a number, while blanks around a number are
    // accepted. An empty resolution does not block the solve; only the position is required.
    const Case cases[] = {
        {"", "", "", false},          {"", "10", "1.2", false}, {"10", "", "1.2", false},
        {"abc", "10", "", false},     {"10", "1e", "", false},  {"83.8", "-5.4", "", true},
        {" 83.8 ", "-5.4", "1.2", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ra) + "/" + c.dec);
        SolveDialog d(100, 100, 0, 0, false);
        Parts p(d);
        QSignalSpy solves(&d, &SolveDialog::solveRequested);
        p.ra->setText(c.ra);
        p.dec->setText(c.dec);
        p.resolution->setText(c.resolution);
        p.direct->click();
        EXPECT_EQ(solves.count(), c.solves ? 1 : 0);
        if (!c.solves) {
            EXPECT_EQ(shownText(p.status), SolveDialog::invalidPositionMessage());
            EXPECT_EQ(p.status->styleSheet(), qvwin::kStatusFailureStyle);
        }
    }
    // The accessors still read an empty field as 0.
    SolveDialog d(100, 100, 0, 0, false);
    // An empty field reads as 0, which is also a valid coordinate. The refusal above therefore has
    // to look at the field text, as these values cannot tell an empty position from RA 0, Dec 0.
    EXPECT_EQ(d.raDegrees(), 0.0);
    EXPECT_EQ(d.decDegrees(), 0.0);
    EXPECT_EQ(d.scaleArcsecPerPixel(), 0.0);
}

TEST_F(SolveDialogTest, ManualSolveAsksTheOwnerAndCloses)
{
    SolveDialog d(100, 100, 0, 0, false);
    Parts p(d);
    QSignalSpy manual(&d, &SolveDialog::manualSolveRequested);
    d.show();
    // The manual button appears only after a failed solve, so a failure is reported first;
    // beginSolve is not needed for that.
    d.finishSolve(false, "No match");
    ASSERT_TRUE(p.manual->isVisible());
    p.manual->click();
    EXPECT_EQ(manual.count(), 1);
    // The dialog closes as rejected, so the signal is what tells the owner that a manual solve was
    // chosen.
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_FALSE(d.isVisible());
}

// The owner's side of a solve, as the main window runs it.
class OwnerSolve {
public:
    // Keeps references to its arguments, so dialog, catalogue and stars must outlive it. The
    // connection has no context object and captures this, so the owner also has to exist whenever
    // the dialog can still emit solveRequested.
    OwnerSolve(SolveDialog& dialog, const qve::StarCatalog& catalog, const std::vector<qve::SolveStar>& stars,
               int width, int height)
        : dialog_(dialog), catalog_(catalog), stars_(stars), width_(width), height_(height)
    {
        QObject::connect(&dialog, &SolveDialog::solveRequested, [this] { run(); });
    }
    // Written only after a successful solve, so it stays invalid after the failed first run of the
    // test below.
    qve::Wcs solution;
    int progressReports = 0;
    int runs = 0;

private:
    // Runs inside the emit, on the same thread, so a click or key press returns only after the
    // solve has ended and tests can check the verdict at once. Each path ends in finishSolve,
    // which gives the inputs back to the user.
    void run()
    {
        ++runs;
        const double ra = dialog_.raDegrees(), dec = dialog_.decDegrees(), scale = dialog_.scaleArcsecPerPixel();
        // RA excludes its upper end while Dec includes both: 0 passes, 360 does not, and -90 and
        // 90 do. The dialog checks only that the fields hold numbers, so the range is checked
        // here, before beginSolve disables anything.
        if (ra < 0 || ra >= 360 || dec < -90 || dec > 90) {
            dialog_.finishSolve(false, SolveDialog::invalidPositionMessage());
            return;
        }
        dialog_.beginSolve();
        qve::Wcs out;
        const qve::SolveResult r = qve::plateSolve(
            {width_, height_, ra, dec, scale}, stars_, catalog_, &out, [this](const std::string& stage, double f) {
                dialog_.setStatusText(QString::fromStdString(stage));
                dialog_.setProgress(f);
                ++progressReports;
                // The solver occupies the GUI thread, so without this the new stage text and
                // progress would not be painted until the solve was over.
                QCoreApplication::processEvents();
                return true;
            });
        if (!r.ok) {
            dialog_.finishSolve(false, QString::fromStdString(r.message));
            return;
        }
        solution = out;
        // Starts with the exact "Solved:" that finishSolve sets in bold. Each arg() fills the
        // lowest marker left, so the calls must keep the order %1 to %7, and the unflipped case
        // still has to pass an empty string for %5.
        dialog_.finishSolve(true, QStringLiteral("Solved: center RA=%1 Dec=%2, %3\"/px, rotation %4 deg%5, %6 stars, "
                                                 "RMS %7\".")
                                      .arg(r.centerRA, 0, 'f', 4)
                                      .arg(r.centerDec, 0, 'f', 4)
                                      .arg(r.scaleArcsec, 0, 'f', 3)
                                      .arg(r.rotationDeg, 0, 'f', 1)
                                      .arg(r.flipped ? QStringLiteral(" (flipped)") : QString())
                                      .arg(r.matchedStars)
                                      .arg(r.rmsArcsec, 0, 'f', 2));
    }
    SolveDialog& dialog_;
    const qve::StarCatalog& catalog_;
    const std::vector<qve::SolveStar>& stars_;
    int width_, height_;
};

TEST_F(SolveDialogTest, ARealSolveShowsItsProgressAndVerdict)
{
    // Catalogue rows and detected stars are derived from the same frame, centred on RA 80, Dec 10,
    // so a correct match exists to be found.
    const qvtest::FrameSpec f{80.0, 10.0, 3.0, 20.0, false, 1600, 1200, 250};
    const auto rows = qvtest::fieldCatalogue(f, 77);
    const auto stars = qvtest::detectedStars(f, rows, 78);
    QTemporaryDir dir;
    // The catalogue lives in the temporary directory, which is removed when dir goes out of scope
    // at the end of the test.
    const std::string path = (dir.path() + "/solve.cat").toStdString();
    ASSERT_TRUE(qvtest::writeFile(path, qvtest::buildCatalog(rows, 4, true)));
    qve::StarCatalog catalog;
    ASSERT_TRUE(qve::openCatalog(catalog, path, nullptr));

    SolveDialog d(f.width, f.height, 0, 0, false);
    Parts p(d);
    OwnerSolve owner(d, catalog, stars, f.width, f.height);
    d.show();
    d.resize(460, d.sizeHint().height());

    // Far from the field: the solve fails and the way out is offered.
    p.advanced->setCollapsed(false);
    // 250 and -60 are within the accepted range, so the failure comes from the solver finding no
    // match and not from the position check.
    p.ra->setText("250.0");
    p.dec->setText("-60.0");
    p.resolution->setText("3.0");
    p.direct->click();
    ASSERT_EQ(owner.runs, 1);
    EXPECT_FALSE(owner.solution.valid);
    EXPECT_EQ(p.status->styleSheet(), qvwin::kStatusFailureStyle);
    EXPECT_TRUE(p.manual->isVisible());
    // Lets pending layout and paint events finish, so the screenshot shows the final state.
    QCoreApplication::processEvents();
    d.grab().save(screenshotPath("solve_dialog_failed.png"));

    // The typed position of the field centre solves it.
    typeName(p.name, "80.02 10.03");
    // Solves from the name field, replacing the distant RA and Dec while the 3.0 entered as
    // resolution stays in use.
    QTest::keyClick(p.name, Qt::Key_Return);
    ASSERT_EQ(owner.runs, 2);
    EXPECT_GT(owner.progressReports, 0);
    ASSERT_TRUE(owner.solution.valid) << shownText(p.status).toStdString();
    double ra = 0, dec = 0;
    ASSERT_TRUE(owner.solution.center(&ra, &dec));
    // The typed position is off by 0.02 in RA and 0.03 in Dec, more than the tolerance of 0.01, so
    // echoing the input would fail; the centre has to come from the solution.
    EXPECT_NEAR(ra, f.ra, 0.01);
    EXPECT_NEAR(dec, f.dec, 0.01);
    EXPECT_TRUE(p.status->text().startsWith("<b>Solved:</b> center RA="));
    EXPECT_EQ(p.close->text(), "Done");
    EXPECT_FALSE(p.manual->isVisible());
    QCoreApplication::processEvents();
    d.grab().save(screenshotPath("solve_dialog_solved.png"));
}

// Under a real X display: the suggestion popup opens while typing and a
// picked row solves.
TEST(SolveDialogPopup, TypingOpensSuggestionsAndPickingOneSolves)
{
    // The test needs a window that can become active and a popup that is really exposed, so it is
    // skipped on other platforms such as offscreen.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "runs under Xvfb (the SolveDialogPopup.UnderXvfb test)";
    clearSettings();
    qvtest::LocalSimbad simbad;
    // A lookup sent to the service by mistake gets no answer, so it could not produce the
    // "Resolved" status expected at the end.
    simbad.setMode(qvtest::FakeSimbad::Drop);
    SolveDialog d(100, 100, 0, 0, false);
    Parts p(d);
    QSignalSpy solves(&d, &SolveDialog::solveRequested);
    d.show();
    d.activateWindow();
    // Focus and the popup depend on an active window, so typing has to wait for the activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    p.name->setFocus();
    QTest::keyClicks(p.name, "M4");
    QAbstractItemView* popup = p.completer->popup();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    ASSERT_TRUE(popup->isVisible());
    const QStringList offered = p.suggestions();
    ASSERT_GE(offered.size(), 2);
    // A completer normally filters by the typed prefix, which would drop objects whose primary
    // name does not start with "M4". Equal counts show that it does not filter the list again.
    EXPECT_EQ(popup->model()->rowCount(), offered.size()) << "the popup shows the list unfiltered";
    d.grab().save(screenshotPath("solve_dialog_suggestions.png"));
    // The first Down highlights the top row, so Return picks offered.front(), the name expected in
    // the status below.
    QTest::keyClick(popup, Qt::Key_Down);
    QTest::keyClick(popup, Qt::Key_Return);
    EXPECT_EQ(solves.count(), 1);
    EXPECT_TRUE(simbad.targets().isEmpty());
    EXPECT_TRUE(shownText(p.status).startsWith("Resolved " + offered.front() + " -> RA"))
        << shownText(p.status).toStdString();
}

} // namespace
