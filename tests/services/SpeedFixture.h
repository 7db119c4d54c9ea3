// Test helper: the speed report with a clock and CPU figures the test sets, reset before and after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "LogCapture.h"
#include "plugin/services/SpeedReport.h"
#include "plugin/services/SpeedSources.h"

namespace brivana {

struct FakeSpeedSources {
  static inline int64_t now = 0;  // monotonic microseconds
  static inline bool systemFails = false, processFails = false;
  static inline platform::SystemTimes system{};
  static inline uint64_t processKernel = 0, processUser = 0, wall = 0;
  static inline int processors = 1;

  static SpeedSources Make() {
    SpeedSources s;
    s.monotonicMicroseconds = [] { return now; };
    s.readSystemTimes = [](platform::SystemTimes& t) {
      if (systemFails) return false;
      t = system;
      return true;
    };
    s.readProcessTimes = [](uint64_t& k, uint64_t& u) {
      if (processFails) return false;
      k = processKernel;
      u = processUser;
      return true;
    };
    s.wallClock100ns = [] { return wall; };
    s.processorCount = [] { return processors; };
    return s;
  }
};

class SpeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeSpeedSources::now = 1000000;
    FakeSpeedSources::systemFails = FakeSpeedSources::processFails = false;
    FakeSpeedSources::system = {1000, 3000, 1000};
    FakeSpeedSources::processKernel = 40;
    FakeSpeedSources::processUser = 60;
    FakeSpeedSources::wall = 5000;
    FakeSpeedSources::processors = 2;
    SetSpeedSources(FakeSpeedSources::Make());
    ResetSpeedReport();
    testing::internal::CaptureStderr();  // the report's lines also go to standard error
  }
  void TearDown() override {
    testing::internal::GetCapturedStderr();
    SetSpeedSources(SpeedSources{});
    ResetSpeedReport();
  }
  LogCapture log_;
};

}  // namespace brivana
