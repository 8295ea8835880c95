// The rules of the recent-file lists: which list a file is filed under, the
// cap of 20 with the newest first and no duplicates, the lists of depth
// maps and pairs, and the move of the old flat list into the per-kind
// lists. It works in a settings store of its own (the application name
// with "-selftest"), left empty; the user's lists are never touched.
#pragma once

#include <QString>

#include <functional>

struct RecentKind;

// The filing rule under test: path -> its row of the recent-file table.
using RecentFiling = std::function<const RecentKind&(const QString& path)>;
RecentFiling programRecentFiling();

// The findings into the report (lines beginning with two spaces); returns
// the failures.
int selftestRecent(QString* report, const RecentFiling& filing = programRecentFiling());
// "--selftest-recent": the report on standard error when failed, the image
// types line and the verdict line; 0 or 1.
int runRecentCheck(const RecentFiling& filing = programRecentFiling());
