#pragma once
#include "base/Json.h"
#include "tarvon3/workspace/TarvonAppSettings.h"

// The stored form of the settings: the "appSettings" member of the workspace
// file. Each list of records states its members once, in a table that the
// writer, the reader and the sealer all walk, so the three never drift.
// Texts are trimmed both ways; secrets are stored sealed, each under its
// record's key (else its place in the list), so that a sealed value copied
// to another record or another file kind does not open there. Pure
// functions of their arguments: they touch no file and keep no state.
namespace tarvon::t3 {

// The prefix of a protected secret in "appSettings"; a value without it is a
// plain secret written by an earlier version and is read as it stands.
inline constexpr const char* kProtectedSecretPrefix = "protected:";

// The settings an "appSettings" object holds, defaults for what it lacks.
// Throws EError for a list member that is not an array or an element that
// is not an object; scalars of the wrong JSON type read as their defaults.
// A protected secret that cannot be unlocked reads as "", its stored text
// is kept in SealedSecrets, and it is counted in unreadableSecrets (when
// given).
TTarvonAppSettings ReadAppSettings(const Json& settings, int* unreadableSecrets);

// The "appSettings" object for settings. Records that name nothing are left
// out. Every secret is sealed; an empty one that SealedSecrets holds is
// written as it was stored. plainSecrets: secrets as they stand, for
// comparing records in memory; such an object is never to be stored.
Json WriteAppSettings(const TTarvonAppSettings& settings, bool plainSecrets = false);

// Seals every secret of root's "appSettings" that an earlier version stored
// in the clear; leaves the member exactly as it is when it does not read
// (ReadAppSettings would throw), and root alone when it has no such member.
void SealPlainSettingsSecrets(Json& root);

}  // namespace tarvon::t3
