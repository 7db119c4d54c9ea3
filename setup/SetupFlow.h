// The installer's decisions: what to ask, which files to write or delete, what to report and the exit code.
// Everything here goes through the platform layer and the two callbacks, so it runs the same against a test folder
// as against the real plug-in folder.
#pragma once

#include <string>

#include "setup/Payload.h"
#include "setup/Prompt.h"
#include "setup/SetupPlaces.h"

namespace brivana {

struct InstallResult {
  bool ok = false;
  int failedRow = -1;  // index into kPayloadRows of the first row that could not be written
};

// Installs or updates all or nothing: every payload row is first written beside its target under a temporary name;
// only when all six are written and every existing target can be replaced (no running host holds it) are the new
// files renamed into place, the companions first and the module last, each old file kept aside until the whole set
// is in. A failure at any step removes the new files and puts the old ones back, so the previous installation stays
// whole; failedRow names the row that failed. After success the GPU crash sentinel is deleted, so the plug-in tries
// GPU face finding again.
InstallResult InstallPayload(const SetupPlaces& places, const PayloadSource& payload);

enum class RemoveResult {
  Removed,      // every payload file that was there is gone
  SomeLeft,     // an existing payload file (not the module) could not be deleted
  ModuleInUse,  // the module could not be deleted (a running host holds it); nothing was deleted
};

// Deletes the module first; when it cannot be deleted the companions stay, so the installation still works. Then
// deletes the other payload files that exist and the install folder if nothing else is left in it. Missing files
// are skipped. The sentinel stays.
RemoveResult RemovePayload(const SetupPlaces& places);

// One whole run: the question, the install or removal, and the closing message. Returns the exit code: 1 when
// the install stopped at a file, else 0.
int RunSetup(const SetupPlaces& places, const PayloadSource& payload, const AskUser& ask);

}  // namespace brivana
