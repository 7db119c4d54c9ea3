#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PrSDKAESupport.h"
#include "host/HostFixture.h"

namespace brivana {
namespace {

using hostemu::App;
using hostemu::Host;
using test::LinkedModule;

TEST(Registration, CallsTheHostOnceWithTheIdentity) {
  Host host(LinkedModule(), App::AfterEffects);
  ASSERT_EQ(host.Register(), A_Err_NONE);
  const hostemu::Registration& r = host.state().registration;
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(r.name, "Brivana");
  EXPECT_EQ(r.matchName, "Brivana Retouch");
  EXPECT_EQ(r.category, "Quorvel");
  EXPECT_EQ(r.entryPoint, "EffectMain");
  EXPECT_EQ(r.kind, 0x65464B54);  // 'eFKT'
  EXPECT_EQ(r.apiVersion, 13);
  EXPECT_EQ(r.apiSubversion, 29);
  EXPECT_EQ(r.reservedInfo, 8);
  EXPECT_EQ(r.supportUrl, "");
}

A_Err RefusingCallback(PF_PluginDataPtr, const A_u_char*, const A_u_char*, const A_u_char*, const A_u_char*, A_long,
                       A_long, A_long, A_long, const A_u_char*) {
  return 1234;
}

TEST(Registration, ReturnsTheCallbackResultAsItsOwn) {
  EXPECT_EQ(PluginDataEntryFunction2(nullptr, RefusingCallback, nullptr, "After Effects", "25.0"), 1234);
}

TEST(About, WritesTheThreeLinesWithTheHostSprintf) {
  Host host(LinkedModule(), App::PremierePro);
  std::string text;
  ASSERT_EQ(host.About(text), PF_Err_NONE);
  EXPECT_EQ(text,
            "Brivana v0.9\rSkin retouch, reshape, makeup, looks and filters for every face in the shot.\rQuorvel");
  EXPECT_EQ(host.state().suiteAcquisitions, 0);
}

TEST(GlobalSetup, AfterEffectsGetsTheFlagsAndNoSuiteIsTouched) {
  Host host(LinkedModule(), App::AfterEffects);
  ASSERT_EQ(host.GlobalSetup(), PF_Err_NONE);
  EXPECT_EQ(host.state().myVersion, 0x00049001u);
  EXPECT_EQ(host.state().myVersion, PF_VERSION(0, 9, 2, PF_Stage_DEVELOP, 1));
  EXPECT_EQ(host.state().outFlags, 0x02000002);
  EXPECT_EQ(host.state().outFlags2, 0x08021400);
  EXPECT_FALSE(host.state().outFlags2 & PF_OutFlag2_SUPPORTS_GPU_RENDER_F32);
  EXPECT_EQ(host.state().suiteAcquisitions, 0);
  EXPECT_EQ(host.state().clearPixelFormatsCalls, 0);
}

TEST(GlobalSetup, PremiereProGetsFloatThenEightBitBgraAndTheSuiteBack) {
  Host host(LinkedModule(), App::PremierePro);
  host.state().pixelFormats = {PrPixelFormat_VUYA_4444_8u};  // whatever the host listed before is cleared
  ASSERT_EQ(host.GlobalSetup(), PF_Err_NONE);
  EXPECT_EQ(host.state().outFlags, 0x02000002);
  EXPECT_EQ(host.state().outFlags2, 0x08021400);
  EXPECT_EQ(host.state().clearPixelFormatsCalls, 1);
  EXPECT_EQ(host.state().pixelFormats,
            (std::vector<PrPixelFormat>{PrPixelFormat_BGRA_4444_32f, PrPixelFormat_BGRA_4444_8u}));
  EXPECT_EQ(host.state().suiteAcquisitions, 1);
  EXPECT_EQ(host.OutstandingSuites(), 0);
}

TEST(GlobalSetup, MissingPixelFormatSuiteIsReportedAndAnswered512) {
  Host host(LinkedModule(), App::PremierePro);
  host.state().faults.missingSuites.insert(kPFPixelFormatSuite);
  hostemu::Call call;
  EXPECT_EQ(host.GlobalSetup(&call), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_TRUE(call.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE);
  EXPECT_STREQ(call.out.return_msg, "Not able to acquire AEFX Suite.");
  EXPECT_TRUE(host.state().pixelFormats.empty());
  EXPECT_EQ(host.OutstandingSuites(), 0);
  EXPECT_EQ(host.state().suiteReleaseErrors, 0);
}

// A host of our own whose pixel format suite fails the way an allocation does, to see the suite come back.
struct ThrowingHost {
  static int acquired;
  static int released;
  static SPErr Acquire(const char*, int32, const void** suite) {
    static PF_PixelFormatSuite1 formats = [] {
      PF_PixelFormatSuite1 s{};
      s.ClearSupportedPixelFormats = [](PF_ProgPtr) -> PF_Err { return PF_Err_NONE; };
      s.AddSupportedPixelFormat = [](PF_ProgPtr, PrPixelFormat) -> PF_Err { throw std::bad_alloc(); };
      return s;
    }();
    ++acquired;
    *suite = &formats;
    return kSPNoError;
  }
  static SPErr Release(const char*, int32) {
    ++released;
    return kSPNoError;
  }
};
int ThrowingHost::acquired = 0;
int ThrowingHost::released = 0;

TEST(EffectMain, AllocationFailureInAHandlerAnswers512AndReleasesTheSuite) {
  SPBasicSuite basic{};
  basic.AcquireSuite = ThrowingHost::Acquire;
  basic.ReleaseSuite = ThrowingHost::Release;
  PF_InData in{};
  PF_OutData out{};
  in.appl_id = kApplIdPremierePro;
  in.pica_basicP = &basic;
  EXPECT_EQ(EffectMain(PF_Cmd_GLOBAL_SETUP, &in, &out, nullptr, nullptr, nullptr), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(ThrowingHost::acquired, 1);
  EXPECT_EQ(ThrowingHost::released, 1);
}

TEST(EffectMain, OtherSelectorsChangeNothingAndAnswerNone) {
  const PF_Cmd selectors[] = {PF_Cmd_GLOBAL_SETDOWN,   PF_Cmd_SEQUENCE_SETUP, PF_Cmd_SEQUENCE_RESETUP,
                              PF_Cmd_SEQUENCE_SETDOWN, PF_Cmd_FRAME_SETUP,    PF_Cmd_FRAME_SETDOWN,
                              PF_Cmd_UPDATE_PARAMS_UI, PF_Cmd_EVENT,          PF_Cmd_QUERY_DYNAMIC_FLAGS,
                              PF_Cmd_SMART_RENDER_GPU, PF_Cmd_NUM_CMDS,       977};
  for (const PF_Cmd cmd : selectors) {
    SCOPED_TRACE(cmd);
    Host host(LinkedModule(), App::PremierePro);
    ASSERT_EQ(host.ParamsSetup(), PF_Err_NONE);
    hostemu::Call call = host.NewCall();
    std::memset(&call.out, 0x5A, sizeof(call.out));
    const PF_OutData before = call.out;
    const std::vector<PF_ParamDef> paramsBefore = call.paramDefs;
    EXPECT_EQ(host.Send(cmd, call), PF_Err_NONE);
    EXPECT_EQ(std::memcmp(&before, &call.out, sizeof(before)), 0);
    ASSERT_EQ(call.paramDefs.size(), paramsBefore.size());
    for (size_t i = 0; i < paramsBefore.size(); ++i) {
      EXPECT_EQ(std::memcmp(&paramsBefore[i], &call.paramDefs[i], sizeof(PF_ParamDef)), 0) << "param " << i;
    }
    EXPECT_EQ(host.state().suiteAcquisitions, 0);
  }
}

TEST(ParamsSetup, FailingAddParamStopsAndItsErrorIsReturnedUnchanged) {
  const struct {
    int failAt;
    PF_Err error;
  } cases[] = {{0, PF_Err_OUT_OF_MEMORY}, {30, 1234}, {66, PF_Err_INTERNAL_STRUCT_DAMAGED}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failAt);
    Host host(LinkedModule(), App::AfterEffects);
    host.state().faults.failAddParamAt = c.failAt;
    host.state().faults.addParamError = c.error;
    EXPECT_EQ(host.ParamsSetup(), c.error);
    EXPECT_EQ(host.state().addParamCalls, c.failAt + 1);
    EXPECT_EQ(host.state().params.size(), static_cast<size_t>(c.failAt) + 1);
    EXPECT_NE(host.state().numParams, 68);
  }
}

}  // namespace
}  // namespace brivana
