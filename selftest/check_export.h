// The two sizing rules of the video and stereo exports, checked without
// rendering: the worker and staging budget from the free memory, and the
// fit of a frame into the output box. Both reports are guarded report
// files; what each judges comes in as an argument that defaults to the
// program's own.
#pragma once

#include "mainwindow/export_budget.h"

#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>

// "  <label padded to 58> OK|FAIL[  detail]" and one failure when failed.
void reportCheckLine(QString* report, int* failures, const QString& label, bool passed,
                     const QString& detail = QString());

// The machine share the budget rule is judged on, and the rule itself.
struct BudgetMachine {
    uint64_t freeBytes = kFreeMemoryFallback;
    int cores = 1;
};
BudgetMachine thisMachine();
using BudgetRule = std::function<EncodeBudget(double frameBytes, double scratchBytes, int frames)>;
// The program's rule on that share.
BudgetRule programBudgetRule(const BudgetMachine& machine);

QString encodeBudgetSelftest(const BudgetMachine& machine, const BudgetRule& rule);
QString encodeBudgetSelftest();

using FitRule = std::function<QSize(int frameWidth, int frameHeight, int boxWidth, int boxHeight)>;
QString encodeBoxFitSelftest(const FitRule& fit = encodeFitSize);
