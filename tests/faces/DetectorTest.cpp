// The detector's arithmetic without a model: passes, sampler, blob, decoding and suppression.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "plugin/faces/Detector.h"

namespace brivana {
namespace {

std::vector<uint8_t> RandomImage(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (auto& v : px) v = static_cast<uint8_t>(rng() & 255);
  return px;
}

TEST(DetectorTiles, PassesCoverTheImageAtTwiceTheResolution) {
  struct Case {
    int w, h;
    std::vector<float> cols, rows;  // blob-pixel origins at the tile scale
  };
  const Case cases[] = {
      {512, 512, {0, 320, 640}, {0, 320, 640}},  // square: 1 + 9 passes
      {1280, 720, {0, 320, 640}, {0, 80}},       // 16:9: 1 + 6 passes
      {1280, 500, {0, 320, 640}, {0}},           // short side within one tile: a single row
      {300, 1000, {0}, {0, 320, 640}},           // portrait 384 x 1280 at the tile scale
      {100, 90, {0, 320, 640}, {0, 320, 512}},   // small image, enlarged: 1280 x 1152
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    const std::vector<Tile> tiles = DetectorTiles(c.w, c.h);
    const float m = static_cast<float>(std::max(c.w, c.h));
    ASSERT_EQ(tiles.size(), 1 + c.cols.size() * c.rows.size());
    EXPECT_EQ(tiles[0].x0, 0.0f);
    EXPECT_EQ(tiles[0].y0, 0.0f);
    EXPECT_FLOAT_EQ(tiles[0].scale, 640.0f / m);
    const float t = 1280.0f / m;
    size_t i = 1;
    for (float r : c.rows)
      for (float col : c.cols) {
        EXPECT_FLOAT_EQ(tiles[i].scale, t);
        EXPECT_NEAR(tiles[i].x0, col / t, 1e-3);
        EXPECT_NEAR(tiles[i].y0, r / t, 1e-3);
        ++i;
      }
  }
}

TEST(SampleBilinear, BlendsNeighboursAndFadesToBlackOutside) {
  // 2 x 2 image, red channel 0, 100, 200, 40; green twice red; blue 7.
  const uint8_t px[16] = {0, 0, 7, 255, 100, 200, 7, 255, 200, 144, 7, 255, 40, 80, 7, 255};
  const Img img{px, 2, 2, 8};
  auto red = [&](float x, float y) { return SampleBilinear(img, x, y)[0]; };
  EXPECT_FLOAT_EQ(red(1.5f, 0.5f), 100.0f);  // a pixel centre
  EXPECT_FLOAT_EQ(red(1.0f, 0.5f), 50.0f);   // between two centres
  EXPECT_FLOAT_EQ(red(1.0f, 1.0f), (0 + 100 + 200 + 40) / 4.0f);
  EXPECT_FLOAT_EQ(SampleBilinear(img, 1.0f, 1.0f)[1], (0 + 200 + 144 + 80) / 4.0f);
  EXPECT_FLOAT_EQ(red(2.0f, 0.5f), 50.0f);                        // half a pixel beyond: half of the edge pixel
  EXPECT_FLOAT_EQ(SampleBilinear(img, 0.0f, 0.0f)[2], 7.0f / 4);  // the corner: a quarter
  for (float far : {-3.0f, 5.0f, 1e30f, -1e30f, NAN}) {
    const auto v = SampleBilinear(img, far, 0.5f);
    EXPECT_EQ(v[0] + v[1] + v[2], 0.0f) << far;
  }
}

TEST(DetBlob, PlanesAreBlueGreenRedBoxMeansWithZeroPadding) {
  // A 1280 x 720 image at the whole-image scale: each blob pixel is the mean of a 2 x 2 block; rows from 360 on
  // lie below the image.
  const int w = 1280, h = 720;
  const std::vector<uint8_t> px = RandomImage(w, h, 7);
  const Img img{px.data(), w, h, w * 4};
  std::vector<float> blob;
  DetBlob(img, 0, 0, 0.5f, blob);
  ASSERT_EQ(blob.size(), static_cast<size_t>(kBlobSize));
  const int plane = kBlobSide * kBlobSide;
  for (int r : {0, 1, 200, 359})
    for (int c : {0, 17, 320, 639})
      for (int ch = 0; ch < 3; ++ch) {
        float sum = 0;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx) sum += px[((2 * r + dy) * w + 2 * c + dx) * 4 + ch];
        EXPECT_NEAR(blob[(2 - ch) * plane + r * kBlobSide + c], sum / 4, 1e-3) << r << "," << c << "," << ch;
      }
  for (int r : {360, 500, 639})
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(blob[ch * plane + r * kBlobSide + 100], 0.0f);

  // A tile at scale 1 copies pixels; the blob pixel whose corner is just inside the image is filled, the next one
  // is padding.
  const int sw = 700, sh = 101;
  const std::vector<uint8_t> small = RandomImage(sw, sh, 9);
  DetBlob(Img{small.data(), sw, sh, sw * 4}, 60, 0, 1.0f, blob);
  EXPECT_FLOAT_EQ(blob[2 * plane + 5 * kBlobSide + 10], small[(5 * sw + 70) * 4 + 0]);
  EXPECT_FLOAT_EQ(blob[0 * plane + 100 * kBlobSide + 639], small[(100 * sw + 699) * 4 + 2]);
  EXPECT_EQ(blob[101 * kBlobSide + 3], 0.0f);
}

// A blob: the source position of its top-left corner and its pixels per source pixel.
struct Case {
  float x0, y0, scale;
};

TEST(DetBlob, EqualsTheMeanOfBilinearSamples) {
  // Against the plain definition, for scales that need 1 to 4 samples per axis (and one that would need 6),
  // tiles that start inside the image and blob pixels that straddle its right and bottom edges.
  const int w = 333, h = 211;
  const std::vector<uint8_t> px = RandomImage(w, h, 11);
  const Img img{px.data(), w, h, w * 4};
  const int plane = kBlobSide * kBlobSide;
  for (const Case& c : {Case{0, 0, 1.0f}, Case{13.3f, 7.9f, 2.5f}, Case{0, 0, 0.37f}, Case{5, 3, 0.6f},
                        Case{0, 0, 0.26f}, Case{1, 2, 0.17f}}) {
    SCOPED_TRACE(testing::Message() << c.x0 << ", " << c.y0 << " at " << c.scale);
    std::vector<float> blob;
    DetBlob(img, c.x0, c.y0, c.scale, blob);
    const float step = 1 / c.scale;
    const int n = std::min(4, std::max(1, static_cast<int>(std::ceil(step))));
    for (int r = 0; r < kBlobSide; r += 7)
      for (int col = 0; col < kBlobSide; col += 5) {
        const float sx = c.x0 + step * (col + 0.5f), sy = c.y0 + step * (r + 0.5f);
        float want[3] = {0, 0, 0};
        if (sx - 0.5f * step < w && sy - 0.5f * step < h) {
          for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
              const auto v =
                  SampleBilinear(img, sx + ((j + 0.5f) / n - 0.5f) * step, sy + ((i + 0.5f) / n - 0.5f) * step);
              for (int k = 0; k < 3; ++k) want[k] += v[k];
            }
          for (float& v : want) v /= n * n;
        }
        for (int k = 0; k < 3; ++k)
          ASSERT_NEAR(blob[(2 - k) * plane + r * kBlobSide + col], want[k], 1e-3) << r << "," << col << "," << k;
      }
  }
}

// Values of DetBlob(img, x0, y0, scale) that differ bit for bit from SampleBilinear summed in sample order and times
// 1 / (n x n), over every column of two rows in three; the first three are reported.
int BlobMismatches(const Img& img, float x0, float y0, float scale) {
  const int plane = kBlobSide * kBlobSide;
  std::vector<float> blob;
  DetBlob(img, x0, y0, scale, blob);
  const float step = 1 / scale;
  const int n = std::min(4, std::max(1, static_cast<int>(std::ceil(step))));
  const float norm = 1.0f / static_cast<float>(n * n);
  int mismatches = 0;
  for (int r = 0; r < kBlobSide; r += (r % 3 == 0 ? 1 : 2))
    for (int col = 0; col < kBlobSide; ++col) {
      const float sx = x0 + step * (col + 0.5f), sy = y0 + step * (r + 0.5f);
      float want[3] = {0, 0, 0};
      if (sx - 0.5f * step < img.width && sy - 0.5f * step < img.height) {
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < n; ++j) {
            const auto v =
                SampleBilinear(img, sx + ((j + 0.5f) / n - 0.5f) * step, sy + ((i + 0.5f) / n - 0.5f) * step);
            for (int k = 0; k < 3; ++k) want[k] += v[k];
          }
        for (float& v : want) v *= norm;
      }
      for (int k = 0; k < 3; ++k) {
        const float got = blob[(2 - k) * plane + r * kBlobSide + col];
        if (std::memcmp(&got, &want[k], sizeof got) != 0 && ++mismatches <= 3)
          ADD_FAILURE() << "blob " << col << "," << r << " channel " << k << ": " << got << " for " << want[k];
      }
    }
  return mismatches;
}

TEST(DetBlob, EveryValueIsExactlyItsSampleSumTimesTheMeanWeight) {
  // Over an odd-sized image with padded rows: passes whose samples land on pixel centres (1, 2 x 2, 3 x 3
  // consecutive pixels; 4 x 4 every third pixel) with filled widths that are not multiples of four, and passes that
  // blend neighbours.
  const int w = 333, h = 211;
  const std::vector<uint8_t> px = RandomImage(w + 3, h, 13);
  const Img img{px.data(), w, h, (w + 3) * 4};
  for (const Case& c : {Case{0, 0, 1.0f}, Case{7, 5, 1.0f}, Case{0, 0, 0.5f}, Case{3, 2, 0.5f}, Case{0, 0, 1.0f / 3},
                        Case{0, 0, 1.0f / 12}, Case{0.25f, 0, 1.0f}, Case{13.3f, 7.9f, 2.5f}, Case{1, 2, 0.37f},
                        Case{5, 3, 0.6f}, Case{0, 0, 0.26f}, Case{1, 2, 0.17f}}) {
    SCOPED_TRACE(testing::Message() << c.x0 << ", " << c.y0 << " at " << c.scale);
    EXPECT_EQ(BlobMismatches(img, c.x0, c.y0, c.scale), 0);
  }
}

TEST(DetBlob, TilesEnlargedTwiceAreExactToo) {
  // Samples a quarter (or an eighth, or half) of a pixel off the centres, with weights in sixteenths: the passes of
  // a 640-wide image, whose tiles clamp at the right, top and bottom edges; and tiles of an odd-sized image that
  // clamp at all four edges and leave padding right and below, with filled widths that are not multiples of 16.
  // Also a tile whose rows are not in sixteenths though its columns are, and one enlarged four times, whose columns
  // do not go in pairs.
  const int w = 640, h = 363;
  const std::vector<uint8_t> px = RandomImage(w + 3, h, 17);
  const Img img{px.data(), w, h, (w + 3) * 4};
  for (const Tile& t : DetectorTiles(w, h)) {
    SCOPED_TRACE(testing::Message() << t.x0 << ", " << t.y0 << " at " << t.scale);
    EXPECT_EQ(BlobMismatches(img, t.x0, t.y0, t.scale), 0);
  }
  const int ow = 333, oh = 211;
  const std::vector<uint8_t> odd = RandomImage(ow + 3, oh, 19);
  const Img oddImg{odd.data(), ow, oh, (ow + 3) * 4};
  for (const Case& c :
       {Case{0, 0, 2}, Case{133, 5, 2}, Case{0.5f, 0.125f, 2}, Case{0.25f, 0, 2}, Case{0, 0.3f, 2}, Case{0, 0, 4}}) {
    SCOPED_TRACE(testing::Message() << c.x0 << ", " << c.y0 << " at " << c.scale);
    EXPECT_EQ(BlobMismatches(oddImg, c.x0, c.y0, c.scale), 0);
  }
}

TEST(DecodeStride, MapsCellsToSourcePixels) {
  // Stride 16 (40 x 40 cells), one cell at row 3, column 5, decoded for a tile at (100, 50) with scale 2.
  const int n = 40, idx = 3 * n + 5;
  std::vector<float> cls(n * n, 0), obj(n * n, 0), bbox(n * n * 4, 0), kps(n * n * 10, 0);
  cls[idx] = 0.81f;
  obj[idx] = 1.0f;
  bbox[idx * 4 + 0] = 0.5f;
  bbox[idx * 4 + 1] = 0.25f;
  bbox[idx * 4 + 2] = std::log(2.0f);
  bbox[idx * 4 + 3] = 0.0f;
  kps[idx * 10 + 8] = 1.0f;   // key point 4 one cell right
  kps[idx * 10 + 9] = -0.5f;  // and half a cell up
  // A cell whose score equals the threshold is not kept; values outside 0..1 are clamped first.
  cls[0] = 0.25f, obj[0] = 0.25f;
  cls[1] = 4.0f, obj[1] = 0.36f;
  std::vector<Detection> out;
  DecodeStride(16, cls.data(), obj.data(), bbox.data(), kps.data(), Tile{100, 50, 2}, 0.25f, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FLOAT_EQ(out[0].score, 0.6f);  // cell 1 comes first in row-major order
  const Detection& d = out[1];
  EXPECT_FLOAT_EQ(d.score, 0.9f);
  EXPECT_FLOAT_EQ(d.x, (88 - 16) / 2.0f + 100);
  EXPECT_FLOAT_EQ(d.y, (52 - 8) / 2.0f + 50);
  EXPECT_FLOAT_EQ(d.w, 16);
  EXPECT_FLOAT_EQ(d.h, 8);
  EXPECT_FLOAT_EQ(d.kps[0].x, 5 * 16 / 2.0f + 100);
  EXPECT_FLOAT_EQ(d.kps[0].y, 3 * 16 / 2.0f + 50);
  EXPECT_FLOAT_EQ(d.kps[4].x, 6 * 16 / 2.0f + 100);
  EXPECT_FLOAT_EQ(d.kps[4].y, 2.5f * 16 / 2.0f + 50);
}

Detection Box(float score, float x, float y, float w, float h) {
  Detection d;
  d.score = score, d.x = x, d.y = y, d.w = w, d.h = h;
  return d;
}

TEST(Suppress, KeepsTheBestOfOverlappingBoxes) {
  const std::vector<Detection> kept = Suppress({
      Box(0.6f, 0, 0, 10, 3),                               // overlap with the 0.9 box exactly 0.3: dropped
      Box(0.9f, 0, 0, 10, 10), Box(0.7f, 0, 7.1f, 10, 10),  // overlap 29 / 171: kept
      Box(0.8f, 50, 50, 5, 5),                              // apart: kept
      Box(0.75f, 50, 50, 5, 5),                             // same box as a kept one: dropped
  });
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_FLOAT_EQ(kept[0].score, 0.9f);
  EXPECT_FLOAT_EQ(kept[1].score, 0.8f);
  EXPECT_FLOAT_EQ(kept[2].score, 0.7f);
  EXPECT_TRUE(Suppress({}).empty());
}

}  // namespace
}  // namespace brivana
