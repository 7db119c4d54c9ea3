#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "plugin/services/Log.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace brivana {
namespace {

// Seconds since 1970 of a "YYYY-MM-DD HH:MM:SS" local time.
std::time_t Stamp(const std::string& text) {
  std::tm tm{};
  tm.tm_year = std::stoi(text.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(text.substr(5, 2)) - 1;
  tm.tm_mday = std::stoi(text.substr(8, 2));
  tm.tm_hour = std::stoi(text.substr(11, 2));
  tm.tm_min = std::stoi(text.substr(14, 2));
  tm.tm_sec = std::stoi(text.substr(17, 2));
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

TEST(WriteLog, WritesOneTimeStampedLineToTheFileAndStandardError) {
  LogCapture log;
  testing::internal::CaptureStderr();
  const std::time_t before = std::time(nullptr);
  WriteLog("face finding on the %s (%d)", "CPU", 7);
  const std::time_t after = std::time(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Brivana GPU: face finding on the CPU (7)\n");

  const std::string raw = log.Raw();
#if defined(_WIN32)
  const std::string end = "\r\n";  // text mode
#else
  const std::string end = "\n";
#endif
  const std::regex line("(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2})  face finding on the CPU \\(7\\)" + end);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(raw, m, line)) << raw;
  const std::time_t stamp = Stamp(m[1]);
  EXPECT_GE(stamp, before - 1);
  EXPECT_LE(stamp, after + 1);
}

TEST(WriteLog, CutsLongMessagesTo511Characters) {
  LogCapture log;
  const std::string longText = std::string(300, 'a') + std::string(300, 'b');
  testing::internal::CaptureStderr();
  WriteLog("%s", longText.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Brivana GPU: " + longText.substr(0, 511) + "\n");
  const std::vector<std::string> messages = log.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], longText.substr(0, 511));
}

TEST(WriteLog, LinesFromTwoThreadsStayWhole) {
  LogCapture log;
  constexpr int kLines = 200;
  testing::internal::CaptureStderr();
  auto writer = [](char letter) {
    const std::string text(400, letter);
    for (int i = 0; i < kLines; ++i) WriteLog("%c%03d %s", letter, i, text.c_str());
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  testing::internal::GetCapturedStderr();

  std::set<std::string> expected;
  for (char letter : {'a', 'b'}) {
    for (int i = 0; i < kLines; ++i) {
      char head[8];
      std::snprintf(head, sizeof head, "%c%03d ", letter, i);
      expected.insert(head + std::string(400, letter));
    }
  }
  const std::vector<std::string> messages = log.Messages();
  EXPECT_EQ(messages.size(), expected.size());
  EXPECT_EQ(std::set<std::string>(messages.begin(), messages.end()), expected);
}

#if !defined(_WIN32)
TEST(WriteLog, CreatesTheFolderOnTheFirstMessage) {
  LogCapture log;
  ASSERT_FALSE(std::filesystem::exists(LogCapture::Folder()));
  testing::internal::CaptureStderr();
  WriteLog("first");
  WriteLog("second");
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::filesystem::is_directory(LogCapture::Folder()));
  EXPECT_EQ(log.Messages(), (std::vector<std::string>{"first", "second"}));
}

// Every way the file line can fail leaves only the standard-error line, and the call returns normally.
TEST(WriteLog, FailuresDropOnlyTheFileLine) {
  struct Case {
    const char* name;
    void (*arrange)();
  };
  const Case cases[] =
      {
          {"log file is a folder", [] { std::filesystem::create_directories(LogCapture::File()); }},
          {"folder cannot be created",
           [] {
    // A plain file where the folder should be.
    std::ofstream(LogCapture::Folder()) << "x";
           }},
          {"no local app data folder",
           [] {
    setenv("XDG_DATA_HOME", "relative", 1);
    unsetenv("HOME");
           }},
             };
  const char* home = std::getenv("HOME");
  const std::string savedHome = home ? home : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    c.arrange();
    testing::internal::CaptureStderr();
    WriteLog("dropped %d", 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Brivana GPU: dropped 1\n");
    if (home) setenv("HOME", savedHome.c_str(), 1);
  }
}

TEST(WriteLog, ReadOnlyLogFileIsLeftAlone) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write to read-only files";
  LogCapture log;
  testing::internal::CaptureStderr();
  WriteLog("kept");
  std::filesystem::permissions(LogCapture::File(), std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::group_read |
                                                       std::filesystem::perms::others_read);
  WriteLog("dropped");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.Messages(), std::vector<std::string>{"kept"});
}
#endif

}  // namespace
}  // namespace brivana
