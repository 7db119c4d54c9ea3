// Faces on moving footage through the effect linked into the test, with the real models: on short clips made from
// the sample portraits, every frame has the picture's face count, and Stabilize Normal and Strong never leave the
// landmarks or the retouch less steady than Off, on either host's render path.
#include <string>

#include <gtest/gtest.h>

#include "plugin/host/Entry.h"
#include "tools/brivana/SteadyMeasure.h"

namespace brivana {
namespace {

const cli::SteadyClip& Clip(const std::string& name, const std::string& picture) {
  for (const cli::SteadyClip& c : cli::SteadyClips())
    if (c.name == name && c.picture == picture) return c;
  ADD_FAILURE() << "no clip " << name << " of " << picture;
  return cli::SteadyClips().front();
}

TEST(Steady, FaceCountsHoldAndSteadyingIsNeverWorseThanOff) {
  hostemu::Module effect;
  effect.registration = &PluginDataEntryFunction2;
  effect.effectMain = &EffectMain;
  cli::SteadySetup setup;
  setup.frames = 12;  // the pan passes the windows in which the smile and the cheek were taken for faces
  struct Case {
    const char* clip;
    bool betterThanOff;  // landmarks that wobble on their own get steadier
  } cases[] = {{"pan 2 px", false}, {"shake", false}, {"still, noise", true}};
  cli::Picture picture;
  std::string error;
  ASSERT_TRUE(cli::ReadPicture(BRIVANA_SAMPLES_DIR "/obama-1080p.jpg", picture, error)) << error;
  // The measurements are repeatable, but a model run with other threads may round differently: 2 % of slack.
  const double slack = 1.02;
  for (const Case& c : cases)
    for (hostemu::App app : {hostemu::App::PremierePro, hostemu::App::AfterEffects}) {
      SCOPED_TRACE(std::string(c.clip) + (app == hostemu::App::PremierePro ? ", classic" : ", smart"));
      cli::SteadyFigures f[3];
      ASSERT_TRUE(cli::MeasureSteady(effect, picture, Clip(c.clip, "obama-1080p.jpg"), app, setup, f, error)) << error;
      for (int mode = 0; mode < 3; ++mode) EXPECT_EQ(f[mode].wrongCount, 0) << "stabilize " << mode;
      for (int mode = 1; mode < 3; ++mode) {
        EXPECT_LE(f[mode].jitterPx, f[0].jitterPx * slack) << "stabilize " << mode;
        EXPECT_LE(f[mode].retouchSpread, f[0].retouchSpread * slack) << "stabilize " << mode;
        if (c.betterThanOff) {
          EXPECT_LT(f[mode].jitterPx, f[0].jitterPx) << "stabilize " << mode;
        }
      }
    }
}

}  // namespace
}  // namespace brivana
