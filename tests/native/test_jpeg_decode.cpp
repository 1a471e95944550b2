// jpeg_do_read as the readers use it: what it leaves in jpeg_global.
#include "codecs/jpeg/jpeg_global.h"
#include "core/interface.h"
#include "core/interrupt.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

// Fixtures are located from the path this source was compiled under, so the source tree must still
// be there at run time; a relative __FILE__ also ties the tests to the working directory.
std::string fixture(const std::string& name, const std::string& folder = "jpeg") {
  const std::string here = __FILE__;
  return here.substr(0, here.rfind('/')) + "/../fixtures/" + folder + "/" + name;
}

// The count includes ".", ".." and the descriptor opendir itself holds. These extras are the same
// on each call, so only the difference between two calls means anything.
int open_descriptors() {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int n = 0;
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

// What jpeg_do_read threw, "" when it returned.
std::string error_of(const std::string& path, int flags) {
  try {
    jpeg_do_read(path.c_str(), flags);
  } catch (const quorvel::error& e) {
    return e.what();
  }
  return "";
}

// The samples of a binary PNM as djpeg writes it ("P6\n<w> <h>\n255\n").
std::vector<unsigned char> pnm_samples(const std::string& path, int* width, int* height) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> *width >> *height >> maxval;
  // Extraction stops right after maxval, so exactly one whitespace byte is dropped. Skipping more
  // could swallow leading samples that happen to equal a space or newline.
  in.get();
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(JpegDoRead, PixelModeLeavesLibjpegsSamplesTablesAndMarkers) {
  for (const bool fancy : {true, false}) {
    // Adding 64 to the flags must yield the samples of the fancy fixture, 2 alone those of the
    // plain one.
    ASSERT_EQ(jpeg_do_read(fixture("base420.jpg").c_str(), fancy ? 2 + 64 : 2), 0);
    int w = 0, h = 0;
    const std::vector<unsigned char> expected = pnm_samples(fixture(fancy ? "base420.fancy.pnm" : "base420.plain.pnm"), &w, &h);
    ASSERT_EQ(jpeg_global.width, w);
    ASSERT_EQ(jpeg_global.height, h);
    // Must come before std::equal, which reads expected.size() samples from jpeg_global.pixels
    // without knowing its length.
    ASSERT_EQ(expected.size(), std::size_t(w) * h * 3);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), jpeg_global.pixels));
    EXPECT_EQ(jpeg_global.components, 3);
    EXPECT_EQ(jpeg_global.qtable_count, 2);
    ASSERT_EQ(jpeg_global.marker_count, 1);
    EXPECT_STREQ(jpeg_global.marker_name[0], "COM");
    EXPECT_STREQ(jpeg_global.marker_text[0], "Quorvel fixture");
  }
  // Reading a grey file after a colour one shows that the counts from the previous image do not
  // linger in jpeg_global.
  ASSERT_EQ(jpeg_do_read(fixture("grey.jpg").c_str(), 2), 0);
  EXPECT_EQ(jpeg_global.components, 1);
  EXPECT_EQ(jpeg_global.qtable_count, 1);
  EXPECT_EQ(jpeg_global.marker_count, 0);
  // libjpeg's example table at quality 50, transposed: entry row + 8 x column.
  EXPECT_EQ(jpeg_global.qtable[0][0], 16);
  EXPECT_EQ(jpeg_global.qtable[0][1], 12);  // row 1, column 0
  EXPECT_EQ(jpeg_global.qtable[0][8], 11);  // row 0, column 1
}

TEST(JpegDoRead, CoefficientModeLeavesTransposedBlocksPerComponent) {
  ASSERT_EQ(jpeg_do_read(fixture("small-17x9.jpg").c_str(), 2 + 16), 0);
  EXPECT_EQ(jpeg_global.width, 17);
  EXPECT_EQ(jpeg_global.height, 9);
  ASSERT_EQ(jpeg_global.components, 3);
  // 17 x 9 pixels need 3 x 2 blocks of eight; the other components have 2 x 1, as halving both
  // sides to 9 x 5 gives.
  const int wide[] = {3, 2, 2}, high[] = {2, 1, 1};
  std::vector<std::vector<int>> quantised(3);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(jpeg_global.blocks_wide[k], wide[k]);
    EXPECT_EQ(jpeg_global.blocks_high[k], high[k]);
    // Copied out because the second read below replaces what jpeg_global holds.
    quantised[k].assign(jpeg_global.coef[k], jpeg_global.coef[k] + 64 * wide[k] * high[k]);
  }
  int32_t tables[2][64];
  std::copy(&jpeg_global.qtable[0][0], &jpeg_global.qtable[0][0] + 128, &tables[0][0]);
  // Adding 32 must return each coefficient multiplied by its quantisation step. Blocks and tables
  // are transposed alike, so i % 64 finds the matching step; component 0 uses table 0, the others
  // table 1.
  ASSERT_EQ(jpeg_do_read(fixture("small-17x9.jpg").c_str(), 2 + 16 + 32), 0);
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 64 * wide[k] * high[k]; ++i)
      ASSERT_EQ(jpeg_global.coef[k][i], quantised[k][i] * tables[k == 0 ? 0 : 1][i % 64]) << k << " " << i;
}

TEST(JpegDoRead, FiveHundredScansAreReadAndOneMoreIsRefusedInBothModes) {
  for (const int flags : {2, 2 + 16}) {
    EXPECT_EQ(error_of(fixture("scans-500.jpg", "hostile"), flags), "") << flags;
    const std::string beyond = fixture("scans-501.jpg", "hostile");
    EXPECT_EQ(error_of(beyond, flags), "cannot read " + beyond + ": the file has more than 500 scans") << flags;
  }
  // The loop ended on a refused file, so the accepted one is read again before its 2 x 2 blocks of
  // 64 coefficients are inspected.
  ASSERT_EQ(jpeg_do_read(fixture("scans-500.jpg", "hostile").c_str(), 2 + 16), 0);
  EXPECT_EQ(jpeg_global.blocks_wide[0], 2);
  EXPECT_EQ(jpeg_global.blocks_high[0], 2);
  for (int i = 0; i < 4 * 64; ++i) ASSERT_EQ(jpeg_global.coef[0][i], 0) << i;
}

// An interrupt polled inside libjpeg leaves it by the error path and comes
// out of jpeg_do_read as it was thrown, with the file closed.
TEST(JpegDoRead, AnInterruptInsideLibjpegIsRethrownAfterTheRelease) {
  // The destructor uninstalls the poller even when an assertion leaves the test early; otherwise
  // every later polled read in this process would throw.
  struct Poller {
    Poller() {
      quorvel::set_interrupt_poller([] { throw quorvel::error("stopped by the poller"); });
    }
    ~Poller() { quorvel::set_interrupt_poller(nullptr); }
  };
  // Taken before the two aborted reads, so a file left open by either would raise the count
  // checked after the loop.
  const int before = open_descriptors();
  for (const int flags : {2, 2 + 16}) {
    // The poll asks at most every 50 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    Poller poller;
    EXPECT_EQ(error_of(fixture("scan-bomb.jpg", "hostile"), flags), "stopped by the poller") << flags;
  }
  EXPECT_EQ(open_descriptors(), before);
  // The poller went out of scope with the loop, and an ordinary read must work again after the
  // aborted ones.
  ASSERT_EQ(jpeg_do_read(fixture("grey.jpg").c_str(), 2), 0);
  EXPECT_EQ(jpeg_global.components, 1);
}

// Three points of failure with three message forms: libjpeg's own errors are prefixed with the
// path, the component check gives a bare message, and a failed open names the file.
TEST(JpegDoRead, FailuresAreErrorsWithLibjpegsMessage) {
  const std::string path = fixture("not-a-jpeg.jpg");
  try {
    jpeg_do_read(path.c_str(), 2);
    FAIL() << "no error";
  } catch (const quorvel::error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot read " + path + ": Not a JPEG file: starts with 0x50 0x35");
  }
  try {
    // A CMYK image has four components, one more than the colour files read above.
    jpeg_do_read(fixture("cmyk.jpg").c_str(), 2 + 16);
    FAIL() << "no error";
  } catch (const quorvel::error& e) {
    EXPECT_EQ(std::string(e.what()), "too many components");
  }
  try {
    jpeg_do_read("/nonexistent/x.jpg", 2);
    FAIL() << "no error";
  } catch (const quorvel::error& e) {
    EXPECT_EQ(std::string(e.what()), "unable to open file /nonexistent/x.jpg");
  }
}

}  // namespace
