// The apply plan is read by QuarvelUpdater from a folder the user owns and
// decides which files of the installation it replaces and deletes. Whatever
// the bytes, an accepted plan must name absolute folders, only names that
// stay inside them, one action per target and a full digest for every
// replace, and a plan whose end record does not cover its bytes must never
// be accepted. Each input is read as it is and once more with a matching
// end record appended, so the record grammar is reached too.
#include "updater/plan_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

void checkAccepted(const qvapply::ApplyPlan& plan)
{
    check(!plan.installDir.empty() && plan.installDir.front() == '/');
    check(!plan.stagingDir.empty() && plan.stagingDir.front() == '/');
    std::set<std::string> targets;
    for (const qvapply::PlanAction& action : plan.actions) {
        check(qvapply::isPlanName(action.path));
        check(targets.insert(action.path).second);
        if (action.kind == qvapply::PlanAction::Kind::Replace) {
            check(qvapply::isPlanName(action.staged));
            check(qvapply::isSha256Digits(action.sha256));
        } else {
            check(action.staged.empty() && action.sha256.empty());
        }
    }
}

std::size_t recordsOf(const std::string& body)
{
    std::size_t records = 0, start = 0;
    while (start < body.size()) {
        std::size_t end = body.find('\n', start);
        if (end == std::string::npos) end = body.size();
        if (body.substr(start, end - start).find_first_not_of('\r') != std::string::npos) ++records;
        start = end + 1;
    }
    return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    qvapply::ApplyPlan plan;
    if (qvapply::parseApplyPlan(bytes, &plan) == qvapply::PlanStatus::Ok) checkAccepted(plan);

    std::string body = bytes;
    if (!body.empty() && body.back() != '\n') body += '\n';
    const std::string sealed = body + "end\t" + std::to_string(recordsOf(body)) + "\t" +
                               qvapply::sha256Hex(body.data(), body.size()) + "\n";
    qvapply::ApplyPlan sealedPlan;
    const qvapply::PlanStatus status = qvapply::parseApplyPlan(sealed, &sealedPlan);
    if (status == qvapply::PlanStatus::Ok) {
        checkAccepted(sealedPlan);
        // Any byte changed before the end record breaks the plan.
        std::string altered = sealed;
        altered[body.size() / 2] = char(altered[body.size() / 2] ^ 0x20);
        check(qvapply::parseApplyPlan(altered, nullptr) != qvapply::PlanStatus::Ok);
    }
    return 0;
}
