// The apply plan that a staged update hands to QuarvelUpdater, in its two
// forms, and the names of the records.
//
// "apply-plan.txt" (read by the updater): UTF-8 without byte-order mark,
// one record per line ending in one LF, fields separated by one TAB, no
// quoting, in this order:
//   version TAB <version>                        exactly one, first
//   install TAB <absolute installation folder>   exactly one, second
//   staging TAB <absolute staging folder>        exactly one, third
//   replace TAB <path> TAB <staged path> TAB <sha256>   one per staged file
//   delete TAB <path>                            one per delete entry
//   end TAB <n> TAB <sha256 of the bytes before this line>   exactly one, last
// Folders are absolute with "/" separators; paths are relative as the
// manifest gives them (the staged path equals the path); digests are
// lower-case hexadecimal. n counts the records before "end", and the digest
// covers every byte before the "end" line, so a reader can tell a whole plan
// from a cut or altered one; readers that do not know "end" skip it.
//
// "apply-plan.json": the same plan as one object in Qt's indented form,
// {"actions": [...], "installDir", "stagingDir", "version"}; a replace action
// {"action": "replace", "path", "sha256", "staged"}, a delete action
// {"action": "delete", "path"}. Nothing reads it but the checks.
//
// Beside the plans the staging folder keeps "manifest.json" and
// "manifest.json.sig", the signed manifest and its signature as received.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace qvupd {

struct PlanReplace {
    QString path;
    QString staged;
    QString sha256;
};

struct ApplyPlan {
    QString version;
    QString installDir;  // absolute, "/" separators
    QString stagingDir;  // absolute, "/" separators
    QList<PlanReplace> replaces;
    QStringList deletes;
};

// False when a field would break the record layout (a TAB, CR or LF).
bool planFieldsFit(const ApplyPlan& plan);

QByteArray applyPlanText(const ApplyPlan& plan);
QByteArray applyPlanJson(const ApplyPlan& plan);

}  // namespace qvupd
