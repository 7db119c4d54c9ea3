#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "plugin/platform/Platform.h"

namespace brivana::platform {
namespace {

TEST(ProcessorCount, MatchesTheStandardLibrary) {
  const int n = ProcessorCount();
  EXPECT_GE(n, 1);
  const unsigned hw = std::thread::hardware_concurrency();
  if (hw != 0) {
    EXPECT_EQ(n, static_cast<int>(hw));
  }
}

// Burns processor time on this thread until the process has used at least `cpu100ns` more (bounded in wall time,
// since the machine may be busy with other work).
void Spin(uint64_t cpu100ns) {
  uint64_t k0 = 0, u0 = 0, k = 0, u = 0;
  ASSERT_TRUE(ReadProcessTimes(k0, u0));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  volatile uint64_t sink = 0;
  do {
    for (int i = 0; i < 100000; ++i) sink = sink + static_cast<uint64_t>(i) * 2654435761u;
    ASSERT_TRUE(ReadProcessTimes(k, u));
  } while (k + u - k0 - u0 < cpu100ns && std::chrono::steady_clock::now() < deadline);
}

TEST(ReadSystemTimes, GrowsWithTheWallClockOverAllProcessors) {
  SystemTimes a, b;
  ASSERT_TRUE(ReadSystemTimes(a));
  const int64_t t0 = MonotonicMicroseconds();
  Spin(300000);  // 30 ms of processor time
  const int64_t t1 = MonotonicMicroseconds();
  ASSERT_TRUE(ReadSystemTimes(b));

  EXPECT_GE(a.kernel, a.idle) << "kernel time includes idle time";
  EXPECT_GE(b.idle, a.idle);
  EXPECT_GE(b.kernel, a.kernel);
  EXPECT_GE(b.user, a.user);
  EXPECT_GE(b.kernel - a.kernel, b.idle - a.idle);
  const uint64_t busy = (b.kernel + b.user) - (a.kernel + a.user) - (b.idle - a.idle);
  const uint64_t total = (b.kernel + b.user) - (a.kernel + a.user);
  EXPECT_GT(busy, 0u) << "this thread was busy all along";
  // All processors together cannot account for more than wall time x processors (plus a clock tick each side).
  const uint64_t wall = static_cast<uint64_t>(t1 - t0) * 10;
  EXPECT_LE(total, (wall + 2 * 200000) * static_cast<uint64_t>(ProcessorCount()));
}

TEST(ReadProcessTimes, CountsThisProcessesWork) {
  uint64_t k0 = 0, u0 = 0, k1 = 0, u1 = 0;
  ASSERT_TRUE(ReadProcessTimes(k0, u0));
  const int64_t t0 = MonotonicMicroseconds();
  Spin(200000);
  const int64_t t1 = MonotonicMicroseconds();
  ASSERT_TRUE(ReadProcessTimes(k1, u1));
  EXPECT_GE(k1, k0);
  EXPECT_GE(u1, u0);
  const uint64_t used = (k1 + u1) - (k0 + u0);
  EXPECT_GE(used, 200000u);
  // One spinning thread (and the runtime's own): no more than the wall time on every processor.
  EXPECT_LE(used, (static_cast<uint64_t>(t1 - t0) * 10 + 200000) * static_cast<uint64_t>(ProcessorCount()));
}

TEST(MonotonicMicroseconds, AdvancesWithSleep) {
  const int64_t a = MonotonicMicroseconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int64_t b = MonotonicMicroseconds();
  EXPECT_GE(b - a, 19000);
  EXPECT_LT(b - a, 20000000);
  EXPECT_GE(MonotonicMicroseconds(), b);
}

TEST(WallClock100ns, CountsFrom1601) {
  const std::time_t before = std::time(nullptr);
  const uint64_t wall = WallClock100ns();
  const std::time_t after = std::time(nullptr);
  const uint64_t seconds = wall / 10000000ull - 11644473600ull;  // seconds between 1601 and 1970
  EXPECT_GE(seconds + 1, static_cast<uint64_t>(before));
  EXPECT_LE(seconds, static_cast<uint64_t>(after) + 1);
}

TEST(ReadLocalTime, AgreesWithTheCLibrary) {
  const std::time_t before = std::time(nullptr);
  const LocalTime t = ReadLocalTime();
  const std::time_t after = std::time(nullptr);
  EXPECT_GE(t.year, 2020);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12);
  EXPECT_TRUE(t.day >= 1 && t.day <= 31);
  EXPECT_TRUE(t.hour >= 0 && t.hour <= 23);
  EXPECT_TRUE(t.minute >= 0 && t.minute <= 59);
  EXPECT_TRUE(t.second >= 0 && t.second <= 60);
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;
  const std::time_t local = std::mktime(&tm);
  EXPECT_GE(local, before - 1);
  EXPECT_LE(local, after + 1);
}

}  // namespace
}  // namespace brivana::platform
