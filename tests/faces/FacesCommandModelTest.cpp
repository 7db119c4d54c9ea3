// brivana faces on the sample photographs, against the recorded fixtures in tests/fixtures/faces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/faces/FakeRuntime.h"
#include "tools/brivana/Commands.h"
#include "tools/brivana/ImageFile.h"

namespace brivana {
namespace {

int RunFaces(std::vector<std::string> args, std::string& out) {
  args.insert(args.begin(), "faces");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  testing::internal::CaptureStdout();
  const int code = FacesCommand(static_cast<int>(argv.size()), argv.data());
  out = testing::internal::GetCapturedStdout();
  return code;
}

// Every number of a JSON text outside its strings, in order.
std::vector<double> Numbers(const std::string& json) {
  std::vector<double> out;
  bool inString = false;
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      char* end = nullptr;
      out.push_back(std::strtod(json.c_str() + i, &end));
      i = static_cast<size_t>(end - json.c_str()) - 1;
    }
  }
  return out;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FacesCommand, SamplePhotosMatchTheirFixtures) {
  for (const char* name : {"astronaut", "two_people", "obama_and_biden"}) {
    SCOPED_TRACE(name);
    const std::string image = std::string(BRIVANA_SAMPLES_DIR) + "/" + name + (name[0] == 'a' ? ".png" : ".jpg");
    const std::string fixture = ReadAll(std::string(BRIVANA_SOURCE_DIR) + "/tests/fixtures/faces/" + name + ".json");
    ASSERT_FALSE(fixture.empty()) << "fixture missing";
    std::string out;
    ASSERT_EQ(RunFaces({image}, out), 0);
    const std::vector<double> got = Numbers(out), want = Numbers(fixture);
    ASSERT_EQ(got.size(), want.size()) << out;
    // Positions to within a tenth of a pixel: the arithmetic is the same, the CPU's float rounding may not be.
    for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 0.1) << "number " << i;
  }
}

TEST(FacesCommand, DrawsTheFacesOnACopy) {
  test::TempFolder folder;
  const std::string image = std::string(BRIVANA_SAMPLES_DIR) + "/two_people.jpg";
  const std::string drawn = (folder.path() / "drawn.png").string();
  std::string out;
  ASSERT_EQ(RunFaces({image, "--draw", drawn}, out), 0);
  EXPECT_NE(out.find("\"number\": 2"), std::string::npos);
  cli::Image original, copy;
  std::string error;
  ASSERT_TRUE(cli::ReadImage(image, original, error)) << error;
  ASSERT_TRUE(cli::ReadImage(drawn, copy, error)) << error;
  ASSERT_EQ(copy.width, original.width);
  ASSERT_EQ(copy.height, original.height);
  // Marks were drawn, and only on a small part of the picture.
  size_t changed = 0;
  for (size_t i = 0; i < copy.rgba8.size(); i += 4)
    changed += copy.rgba8[i] != original.rgba8[i] || copy.rgba8[i + 1] != original.rgba8[i + 1];
  EXPECT_GT(changed, 500u);
  EXPECT_LT(changed, copy.rgba8.size() / 4 / 10);
}

}  // namespace
}  // namespace brivana
