#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "SpeedFixture.h"

namespace brivana {
namespace {

// Render threads add while the report reads and resets: every addition is in exactly one report or still in the
// counter afterwards.
TEST_F(SpeedTest, AdditionsDuringReportsAreNeverLost) {
  constexpr int kThreads = 3, kAdds = 20000;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kAdds; ++i) {
        RenderRunning render;
        Speed().neighboursReused.fetch_add(1);
        AddToSlot(kSlotFilter, 1);
      }
    });
  }
  go = true;
  for (int i = 0; i < 20 * 60; ++i) SpeedReport("frame");
  for (auto& th : threads) th.join();

  long long reported = 0;
  int reports = 0;
  const std::string key = "neighbours reused ";
  for (const std::string& line : log_.Messages()) {
    const size_t at = line.find(key);
    if (at == std::string::npos) continue;
    ++reports;
    reported += std::stoll(line.substr(at + key.size()));
  }
  EXPECT_EQ(reports, 20);
  EXPECT_EQ(reported + Speed().neighboursReused.load(), static_cast<long long>(kThreads) * kAdds);
  EXPECT_EQ(Speed().rendersRunning.load(), 0);
  EXPECT_LE(Speed().rendersAtOnce.load(), kThreads);
}

}  // namespace
}  // namespace brivana
