// Recently used files, kept in seven settings lists by kind of file (most
// recent first, at most 20, no two equal entries under exact, case-
// sensitive comparison). An entry is an absolute path; a stars + starless
// pair is the starless path, a line feed and the stars path. A path's kind
// comes from its lower-cased suffix, tried against the rows in order.
#pragma once

#include <QString>
#include <QStringList>

#include <array>

struct RecentKind {
    int kind;
    const char* settingsKey;  // Latin-1
    const char* title;        // submenu title with its mnemonic
    const char* icon;         // built-in SVG text
    bool (*acceptsSuffix)(const QString& lowerSuffix);  // null: filled only by its own function
};

enum RecentKindIndex : int {
    RecentProjects = 0,
    RecentImages = 1,
    RecentPairs = 2,
    RecentDepthMaps = 3,
    RecentScripts = 4,
    RecentColorDepth = 5,
    RecentOther = 6,
};

inline constexpr int kRecentListLimit = 20;

const std::array<RecentKind, 7>& recentKinds();

QStringList readRecentList(const RecentKind& row);
void pushRecentFile(const QString& entry, const RecentKind& row);
void pushRecentPair(const QString& starlessPath, const QString& starsPath);
// Files a path under its kind; the caller rebuilds the menu.
void rememberRecentFile(const QString& path);
void rememberRecentDepthMap(const QString& path);
