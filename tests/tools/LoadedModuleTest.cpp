// The built module, loaded by path through the platform layer and driven by the emulated hosts.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/hostemu/HostEmu.h"

namespace {

using brivana::hostemu::App;
using brivana::hostemu::Host;
using brivana::hostemu::Module;

Module Load() {
  Module m;
  std::string error;
  EXPECT_TRUE(brivana::hostemu::LoadModule(brivana::hostemu::DefaultModulePath(), m, error)) << error;
  return m;
}

TEST(LoadedModule, RegistersAndSetsUpOnBothHosts) {
  const Module m = Load();
  ASSERT_TRUE(m.effectMain);

  Host ae(m, App::AfterEffects);
  ASSERT_EQ(ae.Register(), A_Err_NONE);
  EXPECT_EQ(ae.state().registration.matchName, "Brivana Retouch");
  ASSERT_EQ(ae.GlobalSetup(), PF_Err_NONE);
  EXPECT_EQ(ae.state().outFlags2, 0x08021400);
  EXPECT_EQ(ae.state().suiteAcquisitions, 0);
  ASSERT_EQ(ae.ParamsSetup(), PF_Err_NONE);
  EXPECT_EQ(ae.state().numParams, 68);
  EXPECT_EQ(ae.state().params.size(), 68u);

  Host pr(m, App::PremierePro);
  ASSERT_EQ(pr.GlobalSetup(), PF_Err_NONE);
  EXPECT_EQ(pr.state().pixelFormats,
            (std::vector<PrPixelFormat>{PrPixelFormat_BGRA_4444_32f, PrPixelFormat_BGRA_4444_8u}));
  EXPECT_EQ(pr.OutstandingSuites(), 0);
}

TEST(LoadedModule, HostFaultsComeBackAsTheAgreedErrors) {
  const Module m = Load();
  ASSERT_TRUE(m.effectMain);

  Host pr(m, App::PremierePro);
  pr.state().faults.missingSuites.insert(kPFPixelFormatSuite);
  brivana::hostemu::Call call;
  EXPECT_EQ(pr.GlobalSetup(&call), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_STREQ(call.out.return_msg, "Not able to acquire AEFX Suite.");
  EXPECT_EQ(pr.OutstandingSuites(), 0);

  Host ae(m, App::AfterEffects);
  ae.state().faults.failAddParamAt = 5;
  ae.state().faults.addParamError = PF_Err_OUT_OF_MEMORY;
  EXPECT_EQ(ae.ParamsSetup(), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(ae.state().addParamCalls, 6);
}

TEST(LoadedModule, MissingOrBrokenModuleIsRefused) {
  Module m;
  std::string error;
  EXPECT_FALSE(brivana::hostemu::LoadModule("no-such-folder/Brivana.module", m, error));
  EXPECT_EQ(error, "no effect module at no-such-folder/Brivana.module");
  // A file that is not a library.
  EXPECT_FALSE(brivana::hostemu::LoadModule(BRIVANA_SOURCE_DIR "/tests/tools/controls.txt", m, error));
  EXPECT_NE(error.find("cannot load the effect module"), std::string::npos) << error;
  EXPECT_EQ(m.effectMain, nullptr);
}

}  // namespace
