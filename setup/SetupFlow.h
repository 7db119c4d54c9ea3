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

// Writes the payload rows in table order into the install folder, stopping at the first row that fails (missing
// resource, file not creatable, failed or short write). Rows written before the failure stay. After all six rows
// the GPU crash sentinel is deleted, so the plug-in tries GPU face finding again.
InstallResult InstallPayload(const SetupPlaces& places, const PayloadSource& payload);

// Deletes the payload files that exist, then the install folder if nothing else is left in it. Missing files
// are skipped; the result is false when an existing payload file could not be deleted. The sentinel stays.
bool RemovePayload(const SetupPlaces& places);

// One whole run: the question, the install or removal, and the closing message. Returns the exit code: 1 when
// the install stopped at a file, else 0.
int RunSetup(const SetupPlaces& places, const PayloadSource& payload, const AskUser& ask);

}  // namespace brivana
