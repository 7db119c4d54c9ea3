#include "setup/SetupFlow.h"

#include "plugin/platform/Platform.h"
#include "setup/SetupTexts.h"

namespace brivana {

namespace {

enum class Action { Quit, Install, Remove };

Action ChooseAction(const SetupPlaces& places, const AskUser& ask) {
  if (platform::FileExists(places.pluginFile)) {
    switch (ask(Prompt{Buttons::YesNoCancel, Icon::Question, kAlreadyInstalledText})) {
      case Answer::Yes:
        return Action::Install;
      case Answer::No:
        return Action::Remove;
      default:
        return Action::Quit;  // Cancel, or a box that could not be shown
    }
  }
  return ask(Prompt{Buttons::OkCancel, Icon::Information, kWelcomeText}) == Answer::Ok ? Action::Install
                                                                                         : Action::Quit;
}

}  // namespace

InstallResult InstallPayload(const SetupPlaces& places, const PayloadSource& payload) {
  // Whether the folder could be made shows at the first file, with a message that names it.
  platform::CreateFolderTree(places.installFolder);
  for (int row = 0; row < kPayloadRowCount; ++row) {
    PayloadBytes bytes;
    const std::string path = platform::JoinPath(places.installFolder, kPayloadRows[row].fileName);
    if (!payload || !payload(kPayloadRows[row].resourceId, bytes) || (!bytes.data && bytes.size != 0) ||
        !platform::WriteWholeFile(path, bytes.data, bytes.size))
      return InstallResult{false, row};
  }
  if (!places.sentinelFile.empty()) platform::DeleteFileAt(places.sentinelFile);  // absent is fine
  return InstallResult{true, -1};
}

bool RemovePayload(const SetupPlaces& places) {
  bool allDeleted = true;
  for (const PayloadRow& row : kPayloadRows) {
    const std::string path = platform::JoinPath(places.installFolder, row.fileName);
    if (platform::FileExists(path) && !platform::DeleteFileAt(path)) allDeleted = false;
  }
  // Fails, and leaves the folder, while anything else is in it: a file of the user's, or one we could not delete.
  platform::DeleteEmptyFolder(places.installFolder);
  return allDeleted;
}

int RunSetup(const SetupPlaces& places, const PayloadSource& payload, const AskUser& ask) {
  switch (ChooseAction(places, ask)) {
    case Action::Quit:
      return 0;
    case Action::Install: {
      const InstallResult result = InstallPayload(places, payload);
      if (!result.ok) {
        ask(Prompt{Buttons::Ok, Icon::Error,
                   CouldNotWriteText(kPayloadRows[result.failedRow].fileName, places.installFolder)});
        return 1;
      }
      ask(Prompt{Buttons::Ok, Icon::Information, kInstalledText});
      return 0;
    }
    case Action::Remove:
      if (RemovePayload(places))
        ask(Prompt{Buttons::Ok, Icon::Information, kRemovedText});
      else
        ask(Prompt{Buttons::Ok, Icon::Warning, kSomeNotRemovedText});
      return 0;
  }
  return 0;
}

}  // namespace brivana
