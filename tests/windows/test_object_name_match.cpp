// Name suggestions: normal forms of typed designations, prefix matches
// before inner ones, each object once, the capacity respected, and hostile
// typed text handled in bounded work.
#include "windows/object_name_match.h"

#include "astrometry/label_catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<int> match(const std::string& typed, int capacity = 16)
{
    std::vector<int> out(std::size_t(std::max(capacity, 1)), -7);
    const int n = qvwin::matchObjectNames(typed.c_str(), out.data(), capacity);
    EXPECT_GE(n, 0);
    EXPECT_LE(n, std::max(capacity, 0));
    out.resize(std::size_t(std::max(n, 0)));
    return out;
}

// Whether one of the object's index names begins with (prefix) or holds
// the key.
bool objectHasName(int object, const std::string& key, bool prefix)
{
    for (int i = 0; i < qvlabel::catalogNameCount; ++i) {
        if (qvlabel::catalogNames[i].object != object)
            continue;
        const std::string name = qvlabel::catalogNames[i].name;
        if (prefix ? name.rfind(key, 0) == 0 : name.find(key) != std::string::npos)
            return true;
    }
    return false;
}

int objectNamed(const char* normalised)
{
    for (int i = 0; i < qvlabel::catalogNameCount; ++i)
        if (std::string(qvlabel::catalogNames[i].name) == normalised)
            return qvlabel::catalogNames[i].object;
    return -1;
}

// Results are distinct objects, all naming the key, and every prefix
// match comes before the first inner-only match.
void expectWellOrdered(const std::vector<int>& result, const std::string& key)
{
    std::set<int> seen;
    bool innerSeen = false;
    for (int object : result) {
        ASSERT_GE(object, 0);
        ASSERT_LT(object, qvlabel::catalogObjectCount);
        EXPECT_TRUE(seen.insert(object).second) << "object " << object << " offered twice for " << key;
        EXPECT_TRUE(objectHasName(object, key, false)) << key;
        const bool prefix = objectHasName(object, key, true);
        if (!prefix)
            innerSeen = true;
        else
            EXPECT_FALSE(innerSeen) << "a prefix match of " << key << " after an inner one";
    }
}

TEST(MatchObjectNames, TypedFormsNormaliseToTheSameDesignation)
{
    struct Case {
        const char* typed;
        const char* normal;
    };
    const Case cases[] = {
        {"M045", "M45"}, {"m 45", "M45"}, {"M45", "M45"},          {"m-45", "M45"},
        {"NGC 0224", "NGC224"}, {"ngc224", "NGC224"}, {"M00", "M00"}, {"m 0 0", "M00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(match(c.typed), match(c.normal));
        expectWellOrdered(match(c.typed), c.normal);
    }
    // Zeros before a digit go, so M 00 45 is M45.
    EXPECT_EQ(match("M 00 45"), match("M45"));
    // The Pleiades are the only object named M45 or containing it at the
    // front; typed variants find them first.
    const int pleiades = objectNamed("M45");
    ASSERT_GE(pleiades, 0);
    EXPECT_EQ(match("m 045").front(), pleiades);
    const int andromeda = objectNamed("NGC224");
    ASSERT_GE(andromeda, 0);
    EXPECT_EQ(match("NGC 0224").front(), andromeda);
}

TEST(MatchObjectNames, PrefixMatchesFirstThenInnerOnesUpToTheCapacity)
{
    // M4 opens the run of M4, M40 ... M49, every one a distinct object.
    const std::vector<int> m4 = match("M4");
    expectWellOrdered(m4, "M4");
    for (const char* name : {"M4", "M40", "M41", "M42", "M43", "M44", "M45", "M46", "M47", "M48", "M49"}) {
        const int object = objectNamed(name);
        if (object < 0)
            continue;
        EXPECT_NE(std::find(m4.begin(), m4.end(), object), m4.end()) << name;
    }
    for (const char* key : {"NGC1", "IC", "B3", "SH2", "NGC7", "IC44"}) {
        SCOPED_TRACE(key);
        const std::vector<int> all = match(key);
        EXPECT_EQ(all.size(), 16u) << "common keys fill the list";
        expectWellOrdered(all, key);
        // A smaller capacity keeps the head of the same list.
        const std::vector<int> three = match(key, 3);
        EXPECT_EQ(three, std::vector<int>(all.begin(), all.begin() + 3));
    }
    // A key found only inside names yields inner matches alone.
    const std::vector<int> inner = match("RION");
    EXPECT_FALSE(inner.empty());
    for (int object : inner)
        EXPECT_FALSE(objectHasName(object, "RION", true));
    expectWellOrdered(match("ORION"), "ORION");
}

TEST(MatchObjectNames, NothingToMatchGivesNothing)
{
    for (const std::string typed : {"", "-- ,.;'\"", "%%%", "  \t\n", "\xC3\xA9\xE2\x82\xAC"}) {
        SCOPED_TRACE(typed);
        EXPECT_TRUE(match(typed).empty());
    }
    int out[4] = {-1, -1, -1, -1};
    EXPECT_EQ(qvwin::matchObjectNames("M45", out, 0), 0);
    EXPECT_EQ(out[0], -1) << "a zero capacity writes nothing";
    EXPECT_EQ(qvwin::matchObjectNames(nullptr, out, 4), 0);
    EXPECT_EQ(qvwin::matchObjectNames("M45", nullptr, 4), 0);
}

TEST(MatchObjectNames, HostileTextStaysBoundedAndCompares63Characters)
{
    // Beyond 63 kept characters the text is not read any more.
    const std::string head(63, 'Q');
    EXPECT_EQ(match(head + "M45"), match(head));
    const std::string pleiadesPadded = "M45" + std::string(100000, '!');
    EXPECT_EQ(match(pleiadesPadded), match("M45"));
    std::string controls;
    for (int c = 1; c < 32; ++c)
        controls += char(c);
    for (const std::string& typed :
         {controls + "m42", std::string("M\"4'2%"), std::string("\xFF\xFE" "NGC" "\x80" "7000"),
          std::string(200000, '9'), std::string("%27%20OR%201=1")}) {
        const std::vector<int> r = match(typed);
        for (int object : r) {
            EXPECT_GE(object, 0);
            EXPECT_LT(object, qvlabel::catalogObjectCount);
        }
    }
    // Quotes and control bytes are not part of a designation.
    EXPECT_EQ(match(controls + "m42"), match("M42"));
    EXPECT_EQ(match("M\"4'2%"), match("M42"));
}

} // namespace
