// Where the update repository is and what this build tells it: the free
// helpers shared by the update check, the staging and the self-tests.
// Addresses are texts without a trailing "/"; versions are dotted numbers.
#pragma once

#include "online/update_manifest.h"

#include <QString>

namespace qvupd {

// QVS_UPDATE_BASEURL when it is set to an https address, or to an http
// address of this machine (a test server); else the built-in address. Read
// again on every call.
QString updateBaseUrl();
QString builtInUpdateBaseUrl();
// Whether an address may stand in for the built-in one.
bool isAcceptableBaseOverride(const QString& address);

// The application version, or "0.0.0" when none is set.
QString currentVersion();

// -1, 0 or 1; parts compared by their leading digits, missing parts as 0.
int compareVersions(const QString& a, const QString& b);

// The architecture word of the update service for this processor, and the
// rule that makes it from Qt's architecture name.
QString updateArch();
QString updateArchFor(const QString& cpuArchitecture);

// The platform word of addresses, queries and the User-Agent.
QString updateOs();
QString updateChannel();
ManifestBinding buildBinding();

// The folder of this build's manifests in the repository.
QString manifestFolderUrl(const QString& baseUrl);

// Shortens Qt's "Error transferring <address> - server replied: <reason>"
// to the reason.
QString networkErrorText(const QString& error);

// Ed25519 over the manifest bytes under the update key in force
// (app/settings.h: updatePublicKey).
bool verifyManifestSignature(const char* message, qsizetype messageLength, const char* signature,
                             qsizetype signatureLength);

}  // namespace qvupd
