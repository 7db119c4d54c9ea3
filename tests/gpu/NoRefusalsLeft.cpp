#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "D3D11Standin.h"

namespace {

// Every call Direct3D 11 would refuse is a fault of the GPU code, unless a test provoked it and took it back: the
// program fails on any left at its end.
class NoRefusalsLeft : public ::testing::Environment {
 public:
  void TearDown() override {
    const std::vector<std::string> left = d3d11standin::TakeStandinRefusals();
    std::string text;
    for (const std::string& r : left) text += "\n  " + r;
    EXPECT_TRUE(left.empty()) << left.size() << " calls that Direct3D 11 refuses:" << text;
  }
};

::testing::Environment* const kNoRefusalsLeft = ::testing::AddGlobalTestEnvironment(new NoRefusalsLeft);

}  // namespace
