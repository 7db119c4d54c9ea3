#include "setup/SetupFlow.h"

#include <string>
#include <vector>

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
  return ask(Prompt{Buttons::OkCancel, Icon::Information, kWelcomeText}) == Answer::Ok ? Action::Install : Action::Quit;
}

}  // namespace

namespace {

// The new file's temporary name, and the old file's while the new set goes in. Neither ends in a name a host loads.
std::string StagedPath(const std::string& target) { return target + ".new"; }
std::string KeptPath(const std::string& target) { return target + ".old"; }

// Companions first, the module last: until the module is renamed in, an interrupted update leaves the old module.
constexpr int kReplaceOrder[kPayloadRowCount] = {1, 2, 3, 4, 5, 0};

struct Replaced {
  int row;
  bool hadOld;  // an older file was kept aside and goes back on a rollback
};

}  // namespace

InstallResult InstallPayload(const SetupPlaces& places, const PayloadSource& payload) {
  // Whether the folder could be made shows at the first file, with a message that names it.
  platform::CreateFolderTree(places.installFolder);
  std::string targets[kPayloadRowCount];
  for (int row = 0; row < kPayloadRowCount; ++row)
    targets[row] = platform::JoinPath(places.installFolder, kPayloadRows[row].fileName);
  auto discardStaged = [&targets] {
    for (const std::string& target : targets) platform::DeleteFileAt(StagedPath(target));
  };

  for (int row = 0; row < kPayloadRowCount; ++row) {
    PayloadBytes bytes;
    if (!payload || !payload(kPayloadRows[row].resourceId, bytes) || (!bytes.data && bytes.size != 0) ||
        !platform::WriteWholeFile(StagedPath(targets[row]), bytes.data, bytes.size)) {
      discardStaged();
      return InstallResult{false, row};
    }
  }
  for (int row = 0; row < kPayloadRowCount; ++row) {
    if (!platform::FileReplaceable(targets[row])) {
      discardStaged();
      return InstallResult{false, row};
    }
  }

  std::vector<Replaced> replaced;
  for (const int row : kReplaceOrder) {
    const std::string& target = targets[row];
    const bool hadOld = platform::FileExists(target);
    platform::DeleteFileAt(KeptPath(target));  // one left by an update that could not clear it
    bool ok = !hadOld || platform::MoveFileReplacing(target, KeptPath(target));
    if (ok && !platform::MoveFileReplacing(StagedPath(target), target)) {
      if (hadOld) platform::MoveFileReplacing(KeptPath(target), target);
      ok = false;
    }
    if (!ok) {
      // Back to the previous installation, undoing the replaced rows in reverse order.
      for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
        const std::string& t = targets[it->row];
        if (it->hadOld) {
          platform::MoveFileReplacing(KeptPath(t), t);
        } else {
          platform::DeleteFileAt(t);
        }
      }
      discardStaged();
      return InstallResult{false, row};
    }
    replaced.push_back({row, hadOld});
  }
  for (const std::string& target : targets) platform::DeleteFileAt(KeptPath(target));
  if (!places.sentinelFile.empty()) platform::DeleteFileAt(places.sentinelFile);  // absent is fine
  return InstallResult{true, -1};
}

RemoveResult RemovePayload(const SetupPlaces& places) {
  // The module goes first: a host that holds it keeps it, and then the companions it loads stay beside it.
  const std::string module = platform::JoinPath(places.installFolder, kPayloadRows[0].fileName);
  if (platform::FileExists(module) && !platform::DeleteFileAt(module)) return RemoveResult::ModuleInUse;
  bool allDeleted = true;
  for (const PayloadRow& row : kPayloadRows) {
    const std::string path = platform::JoinPath(places.installFolder, row.fileName);
    // Temporary files an interrupted update could not clear are ours too.
    for (const std::string& p : {path, StagedPath(path), KeptPath(path)}) {
      if (platform::FileExists(p) && !platform::DeleteFileAt(p)) allDeleted = false;
    }
  }
  // Fails, and leaves the folder, while anything else is in it: a file of the user's, or one we could not delete.
  platform::DeleteEmptyFolder(places.installFolder);
  return allDeleted ? RemoveResult::Removed : RemoveResult::SomeLeft;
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
      switch (RemovePayload(places)) {
        case RemoveResult::Removed:
          ask(Prompt{Buttons::Ok, Icon::Information, kRemovedText});
          break;
        case RemoveResult::SomeLeft:
          ask(Prompt{Buttons::Ok, Icon::Warning, kSomeNotRemovedText});
          break;
        case RemoveResult::ModuleInUse:
          ask(Prompt{Buttons::Ok, Icon::Warning, kInUseNotRemovedText});
          break;
      }
      return 0;
  }
  return 0;
}

}  // namespace brivana
