/*
 * Tests how resolveSkyTarget turns typed text into a sky position, together with the parsers and
 * configuration it relies on. Coordinates and built-in catalogue names are answered locally; other
 * names go to SIMBAD in an ADQL query, and its tab-separated reply is parsed. A local server plays
 * the service and records the requests, so the tests check both the result and what was sent. The
 * environment variable and the settings are shared by the whole process, so a test that changes
 * them has to restore them.
 */
#include "astrometry/name_resolver.h"

#include "astrometry/label_catalog.h"
#include "tests/astrometry/fake_simbad.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// One application for the whole program, with settings in a temporary
// folder so no test reads or writes the user's.
class ResolverEnvironment : public ::testing::Environment {
public:
    // Runs before the first test, and its order matters: the configuration folder is redirected
    // before the application or a QSettings object exists, because Qt caches its settings paths
    // when they are first used.
    void SetUp() override
    {
        ASSERT_TRUE(settingsDir_.isValid());
        qputenv("XDG_CONFIG_HOME", settingsDir_.path().toUtf8());
        qunsetenv(qve::kSimbadUrlEnvironment);
        // QCoreApplication keeps a reference to argc and the argv pointer, so they must live as
        // long as it does; hence static.
        static int argc = 1;
        static char name[] = "test_name_resolver";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QCoreApplication>(argc, argv);
        // A QSettings object made without arguments takes its location from these two names, so
        // they are set before its first use.
        QCoreApplication::setOrganizationName(QStringLiteral("Vostrel Labs"));
        QCoreApplication::setApplicationName(QStringLiteral("Quarvel Studio"));
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    }
    void TearDown() override { app_.reset(); }

private:
    QTemporaryDir settingsDir_;
    std::unique_ptr<QCoreApplication> app_;
};

// Initialising this namespace-level constant registers the environment before the tests are
// started. GoogleTest owns the object and deletes it, so it must not be deleted here.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ResolverEnvironment);

// The service stand-in must be listening before any test runs.
class FakeSimbad : public qvtest::FakeSimbad {
public:
    FakeSimbad() { EXPECT_TRUE(listening()); }
};

// Ends with the encoded opening apostrophe. Spaces in this fixed part are plus signs, while those
// in the name that follows are %20. The raw request is compared byte for byte, so both spellings
// matter.
constexpr char kQueryPrefix[] =
    "/simbad/sim-tap/sync?REQUEST=doQuery&LANG=ADQL&FORMAT=tsv&QUERY=SELECT+basic.ra%2Cbasic.dec+FROM+basic+"
    "JOIN+ident+ON+basic.oid%3Dident.oidref+WHERE+ident.id%3D%27";

// A precondition for the SIMBAD tests: a name found in the catalogue would be answered locally and
// no request would be made.
bool notBuiltIn(const QString& name)
{
    return qvlabel::lookup(name) < 0;
}

} // namespace

TEST(ParseSkyPosition, DecimalAndSexagesimalForms)
{
    // Two numbers are degrees; four or six are hours and degrees with their minutes and seconds.
    // 5h35m17.3s is (5 + 35/60 + 17.3/3600) * 15 = 83.82208, and 12 30 45 10 is 12.5 h = 187.5 and
    // 45 + 10/60. A sign starts a new number in 12.5-30.2, and the sign of -0 survives, so -0 30
    // is -0.5.
    struct Case {
        const char* text;
        double ra, dec;
    } cases[] = {
        {"83.82 -5.39", 83.82, -5.39},
        {"5h35m17.3s -5d23m28s", 83.822083333333, -5.391111111111},
        {"05:35:17.3 -05:23:28", 83.822083333333, -5.391111111111},
        {"5 35 17.3 -5 23 28", 83.822083333333, -5.391111111111},
        {"12 30 45 10", 187.5, 45.166666666667},
        {"12.5-30.2", 12.5, -30.2},
        {"12 0 -0 30", 180.0, -0.5},
        {"360 90", 360.0, 90.0},
        {"  0,0  ", 0.0, 0.0},
        {"10.5\xc2\xb0 +20.25\xc2\xb0", 10.5, 20.25},
        {"-12 0 10 0", 180.0, 10.0},        // hours count by their size
        {"1e1 2e1", 10.0, 20.0},
        {"3h 4m +5d 6m", 46.0, 5.1},
    };
    for (const Case& c : cases) {
        double ra = -1, dec = -1;
        ASSERT_TRUE(qve::parseSkyPosition(QString::fromUtf8(c.text), &ra, &dec)) << c.text;
        EXPECT_NEAR(ra, c.ra, 1e-8) << c.text;
        EXPECT_NEAR(dec, c.dec, 1e-8) << c.text;
    }
}

TEST(ParseSkyPosition, RefusesWhatIsNoPosition)
{
    // Refused are counts other than 2, 4 or 6, minutes or seconds of 60, 24 hours, and angles
    // beyond their limits. Object names must fail here so that they can be looked up as names.
    // nan, inf and 0x10 fail although C number parsers accept them. -1 0 fails as degrees, while
    // the negative hour above passes.
    for (const char* text : {"", "   ", "24 0 0 0", "12 60 0 0", "12 0 10 60", "1 2 60 4 5 6", "1 2 3 4 5 60", "400 10", "10 91",
                             "-1 0", "1 2 3", "1 2 3 4 5", "M42", "m 42", "NGC 1976", "47 Tuc", "nan 10",
                             "inf 5", "10 nan", "12 nan 0 0", "0x10 5"}) {
        double ra = 7, dec = 8;
        EXPECT_FALSE(qve::parseSkyPosition(QString::fromUtf8(text), &ra, &dec)) << text;
        EXPECT_EQ(ra, 7);
        EXPECT_EQ(dec, 8);
    }
}

TEST(SimbadReply, FirstRowOrWhyNot)
{
    // Result 1 means a position was read, 0 that there is no data row, -1 that the row is
    // unreadable or out of range. The first line is the header and only the next one counts: a
    // blank one gives 0 even when a valid row follows. Columns after the second are ignored, and
    // 1e400 overflows a double.
    struct Case {
        const char* body;
        int result;
        double ra, dec;
    } cases[] = {
        {"ra\tdec\n83.633\t22.0145\n", 1, 83.633, 22.0145},
        {"ra\tdec\r\n10.5\t-3.25\r\n", 1, 10.5, -3.25},
        {"ra\tdec\n 1.5 \t 2.5 \t extra\n9\t9\n", 1, 1.5, 2.5},
        {"ra\tdec\n360\t90\n", 1, 360.0, 90.0},
        {"ra\tdec\n0\t-90\n", 1, 0.0, -90.0},
        {"ra\tdec\n", 0, 0, 0},
        {"ra\tdec", 0, 0, 0},
        {"", 0, 0, 0},
        {"ra\tdec\n   \n1\t2\n", 0, 0, 0},
        {"ra\tdec\nabc\tdef\n", -1, 0, 0},
        {"ra\tdec\n10\n", -1, 0, 0},
        {"ra\tdec\nnan\t10\n", -1, 0, 0},
        {"ra\tdec\n10\tinf\n", -1, 0, 0},
        {"ra\tdec\n400\t10\n", -1, 0, 0},
        {"ra\tdec\n-0.1\t10\n", -1, 0, 0},
        {"ra\tdec\n10\t-91\n", -1, 0, 0},
        {"ra\tdec\n10\t90.5\n", -1, 0, 0},
        {"ra\tdec\n1e400\t10\n", -1, 0, 0},
        {"ra\tdec\n10,5\t3\n", -1, 0, 0},
    };
    for (const Case& c : cases) {
        double ra = -7, dec = -8;
        ASSERT_EQ(qve::readSimbadReply(QByteArray(c.body), &ra, &dec), c.result) << c.body;
        // The outputs change only on result 1; otherwise the preset -7 and -8 must remain.
        EXPECT_EQ(ra, c.result == 1 ? c.ra : -7) << c.body;
        EXPECT_EQ(dec, c.result == 1 ? c.dec : -8) << c.body;
    }
}

TEST(ResolveSkyTarget, CoordinatesAndBuiltInNamesNeedNoNetwork)
{
    FakeSimbad simbad;
    double ra = 0, dec = 0;
    QString error = QStringLiteral("stale");
    EXPECT_EQ(qve::resolveSkyTarget(QStringLiteral(" 83.82 -5.39 "), &ra, &dec, &error, simbad.service()),
              qve::SkyTargetPosition);
    EXPECT_EQ(ra, 83.82);
    EXPECT_EQ(dec, -5.39);
    EXPECT_TRUE(error.isEmpty());

    for (const char* name : {"M42", "m 42", "Messier 42", "NGC 1976", "ngc 0224", "Rigel"}) {
        double r = 0, d = 0;
        error = QStringLiteral("stale");
        ASSERT_EQ(qve::resolveSkyTarget(QString::fromUtf8(name), &r, &d, &error, simbad.service()),
                  qve::SkyTargetBuiltIn)
            << name;
        double er = 0, ed = 0;
        ASSERT_GE(qvlabel::lookupUtf8(name, &er, &ed), 0);
        EXPECT_EQ(r, er);
        EXPECT_EQ(d, ed);
        EXPECT_TRUE(error.isEmpty());
    }
    EXPECT_TRUE(simbad.targets().isEmpty());

    ra = 5;
    dec = 6;
    EXPECT_EQ(qve::resolveSkyTarget(QStringLiteral("  \t "), &ra, &dec, &error, simbad.service()),
              qve::SkyTargetFailed);
    EXPECT_EQ(error, QStringLiteral("Enter an object name (e.g. M42, Rigel, NGC 1976) or a position."));
    EXPECT_EQ(ra, 5);
    EXPECT_EQ(dec, 6);
    EXPECT_TRUE(simbad.targets().isEmpty());
}

TEST(ResolveSkyTarget, AsksSimbadWithTheFixedQuery)
{
    FakeSimbad simbad;
    simbad.answer("ra\tdec\n26.0213\t-15.9375\n");
    const QString name = QStringLiteral("HD 10700");
    ASSERT_TRUE(notBuiltIn(name));
    double ra = 0, dec = 0;
    QString error = QStringLiteral("stale");
    ASSERT_EQ(qve::resolveSkyTarget(name, &ra, &dec, &error, simbad.service()), qve::SkyTargetSimbad) << error.toStdString();
    EXPECT_EQ(ra, 26.0213);
    EXPECT_EQ(dec, -15.9375);
    EXPECT_TRUE(error.isEmpty());
    ASSERT_EQ(simbad.targets().size(), 1);
    // Checks the raw request first, then its decoded form: the space in the name is sent as %20
    // and the closing apostrophe as %27.
    EXPECT_EQ(simbad.targets()[0], QByteArray(kQueryPrefix) + "HD%2010700%27");
    EXPECT_EQ(simbad.lastQuery(),
              "SELECT basic.ra,basic.dec FROM basic JOIN ident ON basic.oid=ident.oidref WHERE ident.id='HD 10700'");
}

// The typed name is outside input inside an ADQL string literal: whatever
// it holds, the service must receive one literal holding the name less its
// apostrophes, and the request line nothing but URL-safe bytes.
TEST(ResolveSkyTarget, NamesCannotLeaveTheQueryLiteral)
{
    // Apostrophes are removed, not doubled, while double quotes, backslashes, line breaks and
    // non-ASCII letters are kept. The second row keeps the space after its apostrophe, so no
    // trimming follows the removal.
    struct Case {
        const char* typed;
        const char* literal;
    } cases[] = {
        {"O'Brien's Star", "OBriens Star"},
        {"' OR 1=1 --", " OR 1=1 --"},
        {"x'; DROP TABLE basic; --", "x; DROP TABLE basic; --"},
        {"quote\"d", "quote\"d"},
        {"back\\slash\\'", "back\\slash\\"},
        {"line one\nline two", "line one\nline two"},
        {"tab\there\r\nnext", "tab\there\r\nnext"},
        {"Barnard\xe2\x80\x99s Loop X", "Barnard\xe2\x80\x99s Loop X"},
        {"\xce\xa9mega Cen-X", "\xce\xa9mega Cen-X"},
        {"100% & + = ? #", "100% & + = ? #"},
    };
    const QByteArray allowed =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%&=+/?";
    for (const Case& c : cases) {
        FakeSimbad simbad;
        simbad.answer("ra\tdec\n10\t20\n");
        const QString typed = QString::fromUtf8(c.typed);
        ASSERT_TRUE(notBuiltIn(typed)) << c.typed;
        double ra = 0, dec = 0;
        QString error;
        ASSERT_EQ(qve::resolveSkyTarget(typed, &ra, &dec, &error, simbad.service()), qve::SkyTargetSimbad)
            << c.typed << ": " << error.toStdString();
        ASSERT_EQ(simbad.targets().size(), 1) << c.typed;
        for (char b : simbad.targets()[0])
            ASSERT_TRUE(allowed.contains(b)) << c.typed << ": byte " << int(b);
        const QByteArray query = simbad.lastQuery();
        EXPECT_EQ(query, QByteArray("SELECT basic.ra,basic.dec FROM basic JOIN ident ON basic.oid=ident.oidref "
                                    "WHERE ident.id='") +
                             c.literal + "'")
            << c.typed;
        EXPECT_EQ(query.count('\''), 2) << c.typed;
    }
}

TEST(ResolveSkyTarget, OverlongNamesStayHome)
{
    FakeSimbad simbad;
    simbad.answer("ra\tdec\n10\t20\n");
    double ra = 1, dec = 2;
    QString error;
    const QString tooLong = QStringLiteral("X").repeated(qve::kSimbadMaxNameLength + 1);
    EXPECT_EQ(qve::resolveSkyTarget(tooLong, &ra, &dec, &error, simbad.service()), qve::SkyTargetFailed);
    EXPECT_TRUE(error.contains(QStringLiteral("too long")));
    EXPECT_TRUE(simbad.targets().isEmpty());
    EXPECT_EQ(ra, 1);
    // Apostrophes do not count: they never reach the service.
    const QString atLimit = QStringLiteral("'''") + QStringLiteral("Y").repeated(qve::kSimbadMaxNameLength);
    // The typed text is three characters over the limit, but the apostrophes are removed before it
    // is measured.
    EXPECT_EQ(qve::resolveSkyTarget(atLimit, &ra, &dec, &error, simbad.service()), qve::SkyTargetSimbad);
    ASSERT_EQ(simbad.targets().size(), 1);
    EXPECT_TRUE(simbad.targets()[0].endsWith(QByteArray("%27") + QByteArray(qve::kSimbadMaxNameLength, 'Y') + "%27"));
}

TEST(ResolveSkyTarget, ServiceFailuresAreReported)
{
    // A reply without a row is reported as not found, a row that cannot be used as a parse
    // failure, and HTTP 500 or a dropped connection as unreachable. The name is typed with spaces
    // around it, yet the messages show it trimmed.
    struct Case {
        FakeSimbad::Mode mode;
        QByteArray body;
        int status;
        QString message;  // prefix
    } cases[] = {
        {FakeSimbad::Answer, "ra\tdec\n", 200, QStringLiteral("Object not found: HD 10700")},
        {FakeSimbad::Answer, "", 200, QStringLiteral("Object not found: HD 10700")},
        {FakeSimbad::Answer, "ra\tdec\nnan\t5\n", 200, QStringLiteral("Could not parse SIMBAD coordinates for: HD 10700")},
        {FakeSimbad::Answer, "ra\tdec\n500\t5\n", 200, QStringLiteral("Could not parse SIMBAD coordinates for: HD 10700")},
        {FakeSimbad::Answer, "ra\tdec\n5\t-95\n", 200, QStringLiteral("Could not parse SIMBAD coordinates for: HD 10700")},
        {FakeSimbad::Answer, "ra\tdec\nx\ty\n", 200, QStringLiteral("Could not parse SIMBAD coordinates for: HD 10700")},
        {FakeSimbad::Answer, "broken", 500, QStringLiteral("Could not reach SIMBAD: ")},
        {FakeSimbad::Drop, "", 200, QStringLiteral("Could not reach SIMBAD: ")},
    };
    for (const Case& c : cases) {
        FakeSimbad simbad;
        simbad.answer(c.body, c.status);
        simbad.setMode(c.mode);
        double ra = 3, dec = 4;
        QString error;
        EXPECT_EQ(qve::resolveSkyTarget(QStringLiteral("  HD 10700 "), &ra, &dec, &error, simbad.service()),
                  qve::SkyTargetFailed)
            << c.body.toStdString();
        EXPECT_TRUE(error.startsWith(c.message)) << error.toStdString();
        if (c.message.endsWith(QLatin1String(": "))) {
            EXPECT_GT(error.size(), c.message.size()) << "the reply's own error text follows";
        }
        EXPECT_EQ(ra, 3);
        EXPECT_EQ(dec, 4);
    }
    // Nobody listening at all.
    qve::SimbadService nowhere;
    {
        // Takes a port and gives it up at the closing brace, which leaves an address where nothing
        // listens.
        FakeSimbad closed;
        nowhere = closed.service();
    }
    QString error;
    double ra = 0, dec = 0;
    EXPECT_EQ(qve::resolveSkyTarget(QStringLiteral("HD 10700"), &ra, &dec, &error, nowhere), qve::SkyTargetFailed);
    EXPECT_TRUE(error.startsWith(QStringLiteral("Could not reach SIMBAD: "))) << error.toStdString();
}

TEST(ResolveSkyTarget, SilentServiceTimesOut)
{
    FakeSimbad simbad;
    simbad.setMode(FakeSimbad::Silent);
    double ra = 1, dec = 2;
    QString error;
    QElapsedTimer clock;
    clock.start();
    // The 150 ms limit keeps the test short. The bound of 5000 ms below allows for a busy machine
    // yet stays well under the default of 15000.
    EXPECT_EQ(qve::resolveSkyTarget(QStringLiteral("HD 10700"), &ra, &dec, &error, simbad.service(150)),
              qve::SkyTargetFailed);
    EXPECT_EQ(error, QStringLiteral("SIMBAD timed out."));
    EXPECT_LT(clock.elapsed(), 5000);
    // The request did arrive, so the timeout covers waiting for the reply and not just connecting.
    EXPECT_EQ(simbad.targets().size(), 1);
    EXPECT_EQ(ra, 1);
}

TEST(SimbadService, EnvironmentThenSettingThenPublicHost)
{
    QSettings().remove(QLatin1String(qve::kSimbadUrlSetting));
    EXPECT_EQ(qve::simbadService().baseUrl, QLatin1String(qve::kSimbadDefaultBaseUrl));
    EXPECT_EQ(qve::simbadService().timeoutMs, 15000);
    QSettings().setValue(QLatin1String(qve::kSimbadUrlSetting), QStringLiteral("http://127.0.0.1:1"));
    EXPECT_EQ(qve::simbadService().baseUrl, QStringLiteral("http://127.0.0.1:1"));
    // simbadService reads its sources on each call, so the variable takes effect at once and
    // outranks the setting that is still stored.
    qputenv(qve::kSimbadUrlEnvironment, "http://127.0.0.1:2");
    EXPECT_EQ(qve::simbadService().baseUrl, QStringLiteral("http://127.0.0.1:2"));
    qunsetenv(qve::kSimbadUrlEnvironment);
    QSettings().remove(QLatin1String(qve::kSimbadUrlSetting));
    EXPECT_EQ(qve::simbadService().baseUrl, QLatin1String(qve::kSimbadDefaultBaseUrl));

    // The service reads the same address the resolver then uses.
    FakeSimbad simbad;
    simbad.answer("ra\tdec\n1\t2\n");
    // The added slash must be dropped when the path is appended; otherwise the target checked at
    // the end would begin with two slashes.
    qputenv(qve::kSimbadUrlEnvironment, (simbad.baseUrl() + QStringLiteral("/")).toUtf8());
    double ra = 0, dec = 0;
    EXPECT_EQ(qve::resolveSkyTarget(QStringLiteral("HD 10700"), &ra, &dec), qve::SkyTargetSimbad);
    // Cleared before the ASSERT below, which could leave the test early and pass the variable on
    // to later tests.
    qunsetenv(qve::kSimbadUrlEnvironment);
    ASSERT_EQ(simbad.targets().size(), 1);
    EXPECT_TRUE(simbad.targets()[0].startsWith("/simbad/sim-tap/sync?"));
}
