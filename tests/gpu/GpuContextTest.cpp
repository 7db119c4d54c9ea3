#include <gtest/gtest.h>

#include "D3D11Standin.h"
#include "plugin/gpu/GpuDevice.h"

namespace brivana {
namespace {

TEST(GpuContextTest, Smoke) {
  d3d11standin::SetStandinFaults({});
  GpuContext context;
  CreateGpuContext(context);
  ASSERT_EQ(context.lanes.size(), 4u);
  EXPECT_TRUE(context.lanes[0]->blurOk);
  EXPECT_TRUE(context.lanes[0]->faceOk);
  ReleaseGpuContext(context);
}

}  // namespace
}  // namespace brivana
