// The installed-version record. Linux keeps no uninstall entries that name
// an installation folder, so there is nothing to update: the applier says so
// in its log and leaves everything as it was.
#pragma once

#include <string>

namespace qvapply {

void updateDisplayVersion(const std::string& installDir, const std::string& version);

}  // namespace qvapply
