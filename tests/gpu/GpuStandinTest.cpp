// The stand-in refuses what Direct3D 11 refuses and reads what it reads, so that GPU code passing here does not
// meet a different answer on a real driver: resources of one device used on another, a buffer bound for reading and
// writing in one dispatch, too many thread groups, buffers over the element count or the size limit, and reads
// outside a view (0).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu/GpuTestSupport.h"

namespace brivana {
namespace {

using d3d11standin::StandinAdapter;
using d3d11standin::StandinFaults;
using gputest::HeldLane;
using gputest::RandomPlane;

constexpr uint64_t kGiB = 1ull << 30;

// A context of `lanes` lanes on one adapter with the given dedicated memory.
struct OwnContext {
  OwnContext(int lanes, uint64_t memory) {
    StandinFaults f;
    f.replaceAdapters = true;
    f.adapters = {StandinAdapter{L"Stand-in", memory, false}};
    f.failDevice = lanes;
    d3d11standin::SetStandinFaults(f);
    CreateGpuContext(context);
    d3d11standin::SetStandinFaults({});
  }
  ~OwnContext() { ReleaseGpuContext(context); }
  GpuContext context;
};

// The one refusal a case provoked, or a note that there was none or more.
std::string OneRefusal() {
  const std::vector<std::string> r = d3d11standin::TakeStandinRefusals();
  if (r.size() == 1) return r[0];
  std::string all = std::to_string(r.size()) + " refusals";
  for (const std::string& s : r) all += "; " + s;
  return all;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// O = A * B over 64 x 1 with the given views; the read-back of O.
std::vector<float> Mul(GpuLane& lane, ID3D11ShaderResourceView* a, ID3D11ShaderResourceView* b, const GpuBuffer& o) {
  std::vector<float> out(64, -7.0f);
  GpuBatch batch;
  RunKernel(lane, kMul, a, b, o.uav, GpuArgs{64, 1, 0, 0, 0, 0, 0, 0}, 64, 1);
  float* dst = out.data();
  EXPECT_TRUE(ReadBack(lane, batch, 1, &o, &dst, out.size()));
  ReleaseBatch(lane, batch);
  return out;
}

TEST(GpuStandinTest, RefusesWhatDirect3D11RefusesAndReadsZeroOutsideAView) {
  ASSERT_TRUE(d3d11standin::TakeStandinRefusals().empty());
  const std::vector<float> values = RandomPlane(64, 5u, 1.0f, 2.0f), ones(64, 1.0f);
  const std::vector<float> zeros(64, 0.0f);

  {
    SCOPED_TRACE("a buffer of one lane's device used on another lane");
    OwnContext own(2, 4 * kGiB);
    ASSERT_EQ(own.context.lanes.size(), 2u);
    GpuLane& first = *own.context.lanes[0];
    GpuLane& second = *own.context.lanes[1];
    GpuBatch mine, theirs;
    const GpuBuffer foreign = GetBuffer(second, theirs, 64, values.data());
    const GpuBuffer b = GetBuffer(first, mine, 64, ones.data()), o = GetBuffer(first, mine, 64);
    ASSERT_TRUE(foreign && b && o);
    EXPECT_EQ(Mul(first, foreign.srv, b.srv, o), zeros);
    EXPECT_TRUE(Contains(OneRefusal(), "CSSetShaderResources: an object of another device is refused"));
    ReleaseBatch(first, mine);
    ReleaseBatch(second, theirs);
  }

  OwnContext own(1, 4 * kGiB);
  ASSERT_EQ(own.context.lanes.size(), 1u);
  GpuLane& lane = *own.context.lanes[0];
  {
    SCOPED_TRACE("one buffer bound as the input and the output of a dispatch");
    GpuBatch batch;
    const GpuBuffer a = GetBuffer(lane, batch, 64, values.data()), b = GetBuffer(lane, batch, 64, ones.data());
    ASSERT_TRUE(a && b);
    // Direct3D 11 unbinds the input when the same buffer is bound for writing: the kernel reads 0 there.
    EXPECT_EQ(Mul(lane, a.srv, b.srv, a), zeros);
    EXPECT_TRUE(Contains(OneRefusal(), "forcing shader resource slot 0 to NULL"));
    ReleaseBatch(lane, batch);
  }
  {
    SCOPED_TRACE("more than 65535 thread groups in a dimension");
    const int64_t dispatches = d3d11standin::GetStandinCounts().dispatches;
    lane.context->CSSetShader(lane.kernels[kMul], nullptr, 0);
    lane.context->Dispatch(65536, 1, 1);
    lane.context->Dispatch(1, 65536, 1);
    lane.context->CSSetShader(nullptr, nullptr, 0);
    EXPECT_EQ(d3d11standin::GetStandinCounts().dispatches, dispatches);
    const std::vector<std::string> r = d3d11standin::TakeStandinRefusals();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(Contains(r[0], "65536 x 1 x 1 thread groups")) << r[0];
    // At the limit the dispatch runs.
    lane.context->CSSetShader(lane.kernels[kMul], nullptr, 0);
    lane.context->Dispatch(65535, 1, 1);
    lane.context->CSSetShader(nullptr, nullptr, 0);
    EXPECT_EQ(d3d11standin::GetStandinCounts().dispatches, dispatches + 1);
    EXPECT_TRUE(d3d11standin::TakeStandinRefusals().empty());
  }
  {
    SCOPED_TRACE("a buffer of more than 2^27 elements, or over the adapter's resource size limit");
    D3D11_BUFFER_DESC desc{};
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS;
    desc.MiscFlags = D3D11_RESOURCE_MISC_BUFFER_STRUCTURED;
    desc.StructureByteStride = 4;
    desc.ByteWidth = ((1u << 27) + 1) * 4;  // 512 MiB and 4 bytes: within this adapter's 1024 MB
    ID3D11Buffer* made = nullptr;
    EXPECT_EQ(lane.device->CreateBuffer(&desc, nullptr, &made), E_INVALIDARG);
    EXPECT_EQ(made, nullptr);
    EXPECT_TRUE(Contains(OneRefusal(), "134217729 elements, more than 2^27"));
    OwnContext small(1, kGiB);  // a quarter of its memory is 256 MB
    ASSERT_EQ(small.context.lanes.size(), 1u);
    desc.ByteWidth = (256u << 20) + 4;
    EXPECT_EQ(small.context.lanes[0]->device->CreateBuffer(&desc, nullptr, &made), E_INVALIDARG);
    EXPECT_TRUE(Contains(OneRefusal(), "over the resource size limit of 256 MB"));
  }
  {
    SCOPED_TRACE("reads outside a view give 0");
    GpuBatch batch;
    const GpuBuffer a = GetBuffer(lane, batch, 64, values.data()), b = GetBuffer(lane, batch, 64, ones.data());
    const GpuBuffer o = GetBuffer(lane, batch, 64);
    ASSERT_TRUE(a && b && o);
    // A view of the first 16 of A's values: the buffer holds more behind it, which a read past the view must not
    // see.
    D3D11_SHADER_RESOURCE_VIEW_DESC view{};
    view.Format = DXGI_FORMAT_UNKNOWN;
    view.ViewDimension = D3D11_SRV_DIMENSION_BUFFER;
    view.Buffer.FirstElement = 0;
    view.Buffer.NumElements = 16;
    ID3D11ShaderResourceView* first16 = nullptr;
    ASSERT_EQ(lane.device->CreateShaderResourceView(a.buffer, &view, &first16), S_OK);
    std::vector<float> expected(64, 0.0f);
    std::copy(values.begin(), values.begin() + 16, expected.begin());
    EXPECT_EQ(Mul(lane, first16, b.srv, o), expected);
    // An empty slot reads 0 as well.
    EXPECT_EQ(Mul(lane, nullptr, b.srv, o), zeros);
    first16->Release();
    ReleaseBatch(lane, batch);
    EXPECT_TRUE(d3d11standin::TakeStandinRefusals().empty());
  }
}

}  // namespace
}  // namespace brivana
