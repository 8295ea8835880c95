// The bounds of the online services as numbers: settings that cannot be
// used give their defaults, the deadline of a transfer grows with its size
// at the floor rate and saturates for sizes no file has, and durations are
// written as the messages show them. How each bound ends a real request is
// tested with the checker and the downloaders against local servers.
#include "online/network_limits.h"

#include "tests/app/app_test_support.h"

#include <QSettings>
#include <QVariant>

#include <gtest/gtest.h>

#include <limits>

using namespace qvupd;

TEST(NetworkLimits, UnusableSettingsGiveTheirDefaults)
{
    struct Case {
        const char* name;
        QVariant value;  // invalid: the setting is missing
    };
    for (const Case& c : {Case{"missing", QVariant()}, Case{"zero", 0}, Case{"negative", -5},
                          Case{"not a number", "soon"}}) {
        SCOPED_TRACE(c.name);
        clearSettings();
        for (const char* key : {"network/transferTimeoutMs", "network/requestDeadlineMs", "network/floorBytesPerSecond"})
            if (c.value.isValid()) QSettings().setValue(key, c.value);
        EXPECT_EQ(transferTimeoutMs(), 30000);
        EXPECT_EQ(requestDeadlineMs(), 120000);
        EXPECT_EQ(floorBytesPerSecond(), 32768);
    }
    clearSettings();
    QSettings().setValue("network/requestDeadlineMs", qint64(1) << 40);
    EXPECT_EQ(requestDeadlineMs(), 24 * 3600 * 1000) << "held to a day";
    clearSettings();
}

TEST(NetworkLimits, ATransfersDeadlineIsTheFixedOnePlusItsBytesAtTheFloorRate)
{
    clearSettings();
    QSettings().setValue("network/requestDeadlineMs", 500);
    QSettings().setValue("network/floorBytesPerSecond", 1000);
    const int longest = std::numeric_limits<int>::max();
    struct Case {
        qint64 bytes;
        int deadlineMs;
    };
    for (const Case& c : {Case{0, 500}, Case{-7, 500}, Case{200, 700}, Case{1000, 1500}, Case{3600000, 3600500},
                          Case{qint64(16) << 30, longest}, Case{std::numeric_limits<qint64>::max(), longest}}) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(transferDeadlineMs(c.bytes), c.deadlineMs);
    }
    clearSettings();
    // The defaults: a 600 MB star pack may take a little over five hours.
    EXPECT_EQ(transferDeadlineMs(600000000), 120000 + 18310546);
}

TEST(NetworkLimits, DurationsAsTheMessagesShowThem)
{
    struct Case {
        qint64 ms;
        const char* text;
    };
    for (const Case& c : {Case{300, "0.3"}, Case{700, "0.7"}, Case{1000, "1"}, Case{30000, "30"},
                          Case{120000, "120"}}) {
        SCOPED_TRACE(c.ms);
        EXPECT_EQ(secondsText(c.ms), c.text);
    }
}
