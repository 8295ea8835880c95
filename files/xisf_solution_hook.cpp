/*
 * Holds the shared entry points in a function-local static, so they exist, all null, before
 * anything is installed.
 */
#include "files/xisf_solution_hook.h"

namespace {
XisfSolutionServices& installed() {
    static XisfSolutionServices services;
    return services;
}
} // namespace

void setXisfSolutionServices(const XisfSolutionServices& services) { installed() = services; }

const XisfSolutionServices& xisfSolutionServices() { return installed(); }
