// Whether a plan read by QuarvelUpdater may be applied: it must install into
// the applier's own folder, come from its staging folder, and every record
// must be one of the manifest whose copy in the staging folder carries a
// valid signature of the update key. Staged files must be regular files
// reached through no link. Texts as in updater/plan_reader.h.
#pragma once

#include "updater/plan_reader.h"

#include <string>

namespace qvapply {

// The update key in force: the base64 setting "update/publicKey" of the
// program's settings when it holds 32 bytes, else the built-in key.
std::string updatePublicKey();
std::string builtInUpdatePublicKey();

struct TrustInput {
    std::string planPath;
    std::string ownFolder;  // the folder of the running applier
    std::string publicKey;  // 32 bytes
};

// On success the plan's folders are replaced by their resolved forms. On
// failure *why (when given) says which rule failed.
bool planIsTrusted(ApplyPlan* plan, const TrustInput& input, std::string* why);

}  // namespace qvapply
