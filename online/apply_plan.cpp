/*
 * Writes an ApplyPlan out in two forms: tab-separated records closed by a count and a digest, and
 * an indented JSON object. The record form has no escaping and applyPlanText does not check what
 * it is given, so planFieldsFit has to have passed first; JSON does its own escaping. Both writers
 * keep the order of the plan's lists, with the replaces ahead of the deletes.
 */
#include "online/apply_plan.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace qvupd {

namespace {

bool fieldFits(const QString& field)
{
    // A tab inside a value would read as one more field, and a line feed as the start of another
    // record.
    return !field.contains(QLatin1Char('\t')) && !field.contains(QLatin1Char('\n')) &&
           !field.contains(QLatin1Char('\r'));
}

void appendRecord(QByteArray& text, std::initializer_list<QString> fields)
{
    bool first = true;
    for (const QString& field : fields) {
        if (!first) text += '\t';
        text += field.toUtf8();
        first = false;
    }
    text += '\n';
}

}  // namespace

bool planFieldsFit(const ApplyPlan& plan)
{
    if (!fieldFits(plan.version) || !fieldFits(plan.installDir) || !fieldFits(plan.stagingDir)) return false;
    for (const PlanReplace& r : plan.replaces)
        if (!fieldFits(r.path) || !fieldFits(r.staged) || !fieldFits(r.sha256)) return false;
    for (const QString& d : plan.deletes)
        if (!fieldFits(d)) return false;
    return true;
}

QByteArray applyPlanText(const ApplyPlan& plan)
{
    QByteArray text;
    appendRecord(text, {QStringLiteral("version"), plan.version});
    appendRecord(text, {QStringLiteral("install"), plan.installDir});
    appendRecord(text, {QStringLiteral("staging"), plan.stagingDir});
    for (const PlanReplace& r : plan.replaces) appendRecord(text, {QStringLiteral("replace"), r.path, r.staged, r.sha256});
    for (const QString& d : plan.deletes) appendRecord(text, {QStringLiteral("delete"), d});
    // The 3 stands for version, install and staging: with two replaces and one delete the count is
    // 3 + 2 + 1 = 6.
    const qsizetype records = 3 + plan.replaces.size() + plan.deletes.size();
    // Taken before the end line is appended, as that line carries the digest and cannot be covered
    // by it.
    const QByteArray digest = QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex();
    text += "end\t" + QByteArray::number(records) + '\t' + digest + '\n';
    return text;
}

QByteArray applyPlanJson(const ApplyPlan& plan)
{
    QJsonArray actions;
    for (const PlanReplace& r : plan.replaces) {
        QJsonObject action;
        action.insert(QStringLiteral("action"), QStringLiteral("replace"));
        action.insert(QStringLiteral("path"), r.path);
        action.insert(QStringLiteral("staged"), r.staged);
        action.insert(QStringLiteral("sha256"), r.sha256);
        actions.append(action);
    }
    for (const QString& d : plan.deletes) {
        QJsonObject action;
        action.insert(QStringLiteral("action"), QStringLiteral("delete"));
        action.insert(QStringLiteral("path"), d);
        actions.append(action);
    }
    QJsonObject root;
    root.insert(QStringLiteral("version"), plan.version);
    root.insert(QStringLiteral("installDir"), plan.installDir);
    root.insert(QStringLiteral("stagingDir"), plan.stagingDir);
    root.insert(QStringLiteral("actions"), actions);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

}  // namespace qvupd
