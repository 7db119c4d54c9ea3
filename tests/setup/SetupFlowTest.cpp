// Whole installer runs, one scenario per row: what was there before, what the user clicks, what the program has
// (a resource may be missing), which file is held by a "running host"; then the boxes shown, the exit code, and
// every payload file, the install folder and the GPU crash sentinel afterwards.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "plugin/platform/Platform.h"
#include "setup/SetupFlow.h"
#include "tests/setup/FileHold.h"
#include "tests/setup/TestPlaces.h"

namespace brivana {
namespace {

using platform::FileExists;
using platform::FolderExists;
using platform::JoinPath;

// The boxes as the user must see them, written out here rather than taken from the program.
enum class Shown { Welcome, AlreadyInstalled, Installed, CouldNotWrite, Removed, SomeNotRemoved, InUse };

Prompt Expected(Shown shown, const std::string& failedFile, const std::string& installFolder) {
  switch (shown) {
    case Shown::Welcome:
      return {Buttons::OkCancel, Icon::Information,
              "Install Brivana for Adobe Premiere Pro and After Effects?\n\nLive skin retouch, face reshape, makeup, "
              "looks and filters for every face in the shot.\n\nQuit Premiere Pro and After Effects before you "
              "continue."};
    case Shown::AlreadyInstalled:
      return {Buttons::YesNoCancel, Icon::Question,
              "Brivana is already installed.\n\nYes  -  update / reinstall it\nNo  -  remove it from this PC\n"
              "Cancel  -  do nothing"};
    case Shown::Installed:
      return {Buttons::Ok, Icon::Information,
              "Brivana is installed.\n\nOpen Premiere Pro or After Effects and find it in:\nEffects  >  Video "
              "Effects  >  Quorvel  >  Brivana\n\nDrag it onto a clip and pick a Look to start."};
    case Shown::CouldNotWrite:
      return {Buttons::Ok, Icon::Error,
              "Could not write " + failedFile + " to\n" + installFolder +
                  "\n\nPlease quit Premiere Pro and After Effects, then run Setup again."};
    case Shown::Removed:
      return {Buttons::Ok, Icon::Information, "Brivana was removed."};
    case Shown::SomeNotRemoved:
      return {Buttons::Ok, Icon::Warning,
              "Some files could not be removed.\n\nPlease quit Premiere Pro and After Effects, then run Setup again."};
    case Shown::InUse:
      return {Buttons::Ok, Icon::Warning,
              "Brivana is in use and was not removed; its files were left in place.\n\nPlease quit Premiere Pro and "
              "After Effects, then run Setup again."};
  }
  return {};
}

const char* const kFileNames[] = {"Brivana.aex",         "onnxruntime.dll", "face_detection_yunet_2023mar.onnx",
                                  "face_landmarks.onnx", "DirectML.dll",    "DirectML LICENSE.txt"};
const int kIds[] = {101, 102, 103, 104, 105, 106};

std::string NewBytes(int row) {
  // The module is large enough that a write in pieces would show; the licence is text.
  std::string bytes = "new " + std::string(kFileNames[row]) + "\n";
  if (row == 0)
    for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
  return bytes;
}
std::string OldBytes(int row) { return "older " + std::string(kFileNames[row]); }

struct Scenario {
  const char* name;
  const char* before;  // per payload row: 'o' an older copy is there, '-' nothing
  bool foreign;        // a file of the user's lies in the install folder
  int heldRow;         // payload row held by a "running host", or -1
  HoldKind hold;
  int missingId;                // resource the program lacks, or 0
  std::vector<Answer> answers;  // clicks on the question boxes, in order
  std::vector<Shown> shown;
  int failedRow;  // the file named by CouldNotWrite
  int exitCode;
  const char* after;  // per payload row: 'n' the new bytes, 'o' the older copy, '-' nothing
  bool folderStays;
  bool sentinelStays;
};

// Failures name the scenario rather than dump its bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

const HoldKind L = HoldKind::Locked;
const HoldKind R = HoldKind::ReadOnly;
using A = Answer;
using S = Shown;

// clang-format off
const Scenario kScenarios[] = {
    {"FreshInstallWritesAllSix", "------", false, -1, L, 0, {A::Ok}, {S::Welcome, S::Installed}, -1, 0, "nnnnnn",
     true, false},
    {"FreshCancelWritesNothing", "------", false, -1, L, 0, {A::Cancel}, {S::Welcome}, -1, 0, "------", false, true},
    // No desktop to show the box on: nothing is written either.
    {"FreshUnansweredWritesNothing", "------", false, -1, L, 0, {A::None}, {S::Welcome}, -1, 0, "------", false,
     true},
    {"UpdateOverwritesEveryFile", "oooooo", false, -1, L, 0, {A::Yes}, {S::AlreadyInstalled, S::Installed}, -1, 0,
     "nnnnnn", true, false},
    // A partial install (the plug-in file alone) counts as installed and is completed by an update.
    {"UpdateCompletesPartialInstall", "o-----", false, -1, L, 0, {A::Yes}, {S::AlreadyInstalled, S::Installed}, -1,
     0, "nnnnnn", true, false},
    {"InstalledCancelChangesNothing", "oooooo", false, -1, L, 0, {A::Cancel}, {S::AlreadyInstalled}, -1, 0,
     "oooooo", true, true},
    {"InstalledUnansweredChangesNothing", "oooooo", false, -1, L, 0, {A::None}, {S::AlreadyInstalled}, -1, 0,
     "oooooo", true, true},
    // Without the plug-in file the other files do not count as an installation.
    {"LeftoversWithoutModuleAskToInstall", "-oo-o-", false, -1, L, 0, {A::Ok}, {S::Welcome, S::Installed}, -1, 0,
     "nnnnnn", true, false},
    {"RemoveDeletesFilesAndFolder", "oooooo", false, -1, L, 0, {A::No}, {S::AlreadyInstalled, S::Removed}, -1, 0,
     "------", false, true},
    {"RemoveSkipsMissingFiles", "o--o-o", false, -1, L, 0, {A::No}, {S::AlreadyInstalled, S::Removed}, -1, 0,
     "------", false, true},
    {"RemoveLeavesForeignFileAndFolder", "oooooo", true, -1, L, 0, {A::No}, {S::AlreadyInstalled, S::Removed}, -1, 0,
     "------", true, true},
    {"RemoveReportsLockedFile", "oooooo", false, 4, L, 0, {A::No}, {S::AlreadyInstalled, S::SomeNotRemoved}, -1, 0,
     "----o-", true, true},
    // A host holding the module still loads its companions: removing them would break the installation it runs.
    {"RemoveKeepsEverythingWhileModuleIsHeld", "oooooo", false, 0, L, 0, {A::No}, {S::AlreadyInstalled, S::InUse},
     -1, 0, "oooooo", true, true},
    // A failed install or update changes no file: the previous installation (or none) stays whole.
    {"InstallWritesNothingAtLockedFile", "--o---", false, 2, L, 0, {A::Ok}, {S::Welcome, S::CouldNotWrite}, 2, 1,
     "--o---", true, true},
    {"UpdateKeepsOldInstallAtLockedModule", "oooooo", false, 0, L, 0, {A::Yes},
     {S::AlreadyInstalled, S::CouldNotWrite}, 0, 1, "oooooo", true, true},
    {"UpdateKeepsOldInstallAtLockedCompanion", "oooooo", false, 5, L, 0, {A::Yes},
     {S::AlreadyInstalled, S::CouldNotWrite}, 5, 1, "oooooo", true, true},
    {"UpdateKeepsOldInstallAtReadOnlyFile", "oooooo", false, 4, R, 0, {A::Yes},
     {S::AlreadyInstalled, S::CouldNotWrite}, 4, 1, "oooooo", true, true},
    {"InstallWritesNothingAtMissingResource", "------", false, -1, L, 104, {A::Ok}, {S::Welcome, S::CouldNotWrite}, 3,
     1, "------", true, true},
    {"UpdateKeepsOldInstallAtMissingLicence", "oooooo", false, -1, L, 106, {A::Yes},
     {S::AlreadyInstalled, S::CouldNotWrite}, 5, 1, "oooooo", true, true},
    // clang-format on
};

class SetupScenario : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override { test_ = MakeTestPlaces(); }
  void TearDown() override { ClearTestPlaces(test_); }

  std::string RowPath(int row) const { return JoinPath(test_.places.installFolder, kFileNames[row]); }

  TestPlaces test_;
};

TEST_P(SetupScenario, Run) {
  const Scenario& s = GetParam();
  const SetupPlaces& places = test_.places;

  // What a machine holds before the run; the sentinel is always there, as a plug-in that crashed leaves it.
  if (std::string(s.before).find('o') != std::string::npos || s.foreign) {
    ASSERT_TRUE(platform::CreateFolderTree(places.installFolder));
  }
  for (int row = 0; row < kPayloadRowCount; ++row) {
    if (s.before[row] == 'o') {
      ASSERT_TRUE(WriteTestFile(RowPath(row), OldBytes(row)));
    }
  }
  const std::string foreignFile = JoinPath(places.installFolder, kForeignFileName);
  if (s.foreign) {
    ASSERT_TRUE(WriteTestFile(foreignFile, "mine"));
  }
  ASSERT_TRUE(platform::CreateFolderTree(test_.sentinelFolder));
  ASSERT_TRUE(WriteTestFile(places.sentinelFile, ""));

  std::unique_ptr<FileHold> hold;
  if (s.heldRow >= 0) {
    hold = std::make_unique<FileHold>(RowPath(s.heldRow), s.hold);
    if (!hold->Holds()) GTEST_SKIP() << "this system lets the test write " << kFileNames[s.heldRow] << " anyway";
  }

  std::map<int, std::string> resources;
  for (int row = 0; row < kPayloadRowCount; ++row)
    if (kIds[row] != s.missingId) resources[kIds[row]] = NewBytes(row);
  const PayloadSource payload = [&resources](int id, PayloadBytes& bytes) {
    const auto it = resources.find(id);
    if (it == resources.end()) return false;
    bytes = PayloadBytes{it->second.data(), it->second.size()};
    return true;
  };
  std::vector<Prompt> prompts;
  size_t nextAnswer = 0;
  const AskUser ask = [&](const Prompt& prompt) {
    prompts.push_back(prompt);
    if (prompt.buttons == Buttons::Ok) return Answer::Ok;
    if (nextAnswer < s.answers.size()) return s.answers[nextAnswer++];
    ADD_FAILURE() << "an unexpected question: " << prompt.text;
    return Answer::None;
  };

  const int exitCode = RunSetup(places, payload, ask);
  hold.reset();  // so the held file can be read back

  EXPECT_EQ(exitCode, s.exitCode);
  EXPECT_EQ(nextAnswer, s.answers.size());
  ASSERT_EQ(prompts.size(), s.shown.size());
  for (size_t i = 0; i < prompts.size(); ++i) {
    const Prompt want = Expected(s.shown[i], s.failedRow >= 0 ? kFileNames[s.failedRow] : "", places.installFolder);
    EXPECT_EQ(prompts[i].buttons, want.buttons) << "box " << i;
    EXPECT_EQ(prompts[i].icon, want.icon) << "box " << i;
    EXPECT_EQ(prompts[i].text, want.text) << "box " << i;
  }
  for (int row = 0; row < kPayloadRowCount; ++row) {
    SCOPED_TRACE(kFileNames[row]);
    if (s.after[row] == '-') {
      EXPECT_FALSE(FileExists(RowPath(row)));
      continue;
    }
    bool read = false;
    const std::string bytes = ReadWholeFile(RowPath(row), read);
    ASSERT_TRUE(read);
    EXPECT_TRUE(bytes == (s.after[row] == 'n' ? NewBytes(row) : OldBytes(row)))
        << "expected the " << (s.after[row] == 'n' ? "new" : "older") << " bytes, found " << bytes.size()
        << " bytes starting \"" << bytes.substr(0, 16) << "\"";
  }
  for (int row = 0; row < kPayloadRowCount; ++row) {
    EXPECT_FALSE(FileExists(RowPath(row) + ".new")) << kFileNames[row];  // no temporary file is left behind
    EXPECT_FALSE(FileExists(RowPath(row) + ".old")) << kFileNames[row];
  }
  EXPECT_EQ(FolderExists(places.installFolder), s.folderStays);
  if (s.foreign) {
    EXPECT_TRUE(FileExists(foreignFile));
  }
  EXPECT_EQ(FileExists(places.sentinelFile), s.sentinelStays);
  EXPECT_TRUE(FolderExists(test_.sentinelFolder));  // only ever the file goes
}

INSTANTIATE_TEST_SUITE_P(Scenarios, SetupScenario, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

// The set goes in companions first: when a later rename fails (here onto the kept name of the module, which a host
// from an earlier update still holds), the companions already renamed in go back to their older copies.
TEST(InstallPayload, AFailedRenameRollsBackTheFilesAlreadyReplaced) {
  TestPlaces test = MakeTestPlaces();
  ASSERT_TRUE(platform::CreateFolderTree(test.places.installFolder));
  for (int row = 0; row < kPayloadRowCount; ++row)
    ASSERT_TRUE(WriteTestFile(JoinPath(test.places.installFolder, kFileNames[row]), OldBytes(row)));
  const std::string stale = JoinPath(test.places.installFolder, std::string(kFileNames[0]) + ".old");
  ASSERT_TRUE(WriteTestFile(stale, "kept by an earlier update"));
  {
    FileHold hold(stale, HoldKind::Locked);
    if (!hold.Holds()) {
      ClearTestPlaces(test);
      GTEST_SKIP() << "this system cannot hold a file";
    }
    const PayloadSource payload = [](int id, PayloadBytes& out) {
      static std::map<int, std::string> bytes;
      bytes[id] = NewBytes(id - 101);
      out = PayloadBytes{bytes[id].data(), bytes[id].size()};
      return true;
    };
    const InstallResult result = InstallPayload(test.places, payload);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.failedRow, 0);
  }
  for (int row = 0; row < kPayloadRowCount; ++row) {
    bool read = false;
    EXPECT_EQ(ReadWholeFile(JoinPath(test.places.installFolder, kFileNames[row]), read), OldBytes(row))
        << kFileNames[row];
    EXPECT_FALSE(FileExists(JoinPath(test.places.installFolder, std::string(kFileNames[row]) + ".new")));
  }
  platform::DeleteFileAt(stale);
  ClearTestPlaces(test);
}

TEST(InstallPayload, WithoutLocalAppDataThereIsNoSentinelToClear) {
  TestPlaces test = MakeTestPlaces();
  test.places.sentinelFile.clear();
  const std::string bytes = "x";
  const PayloadSource payload = [&bytes](int, PayloadBytes& out) {
    out = PayloadBytes{bytes.data(), bytes.size()};
    return true;
  };
  const InstallResult result = InstallPayload(test.places, payload);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.failedRow, -1);
  for (const char* name : kFileNames) EXPECT_TRUE(FileExists(JoinPath(test.places.installFolder, name))) << name;
  ClearTestPlaces(test);
}

}  // namespace
}  // namespace brivana
