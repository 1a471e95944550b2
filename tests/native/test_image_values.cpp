/*
 * Checks the memory layout of the raster records, the conversion between sample bytes and
 * unit-range doubles, list lookup by name, the overwrite check, and the building of classed R
 * values from a decoded record. The values are made and read with the R API, so R must already be
 * running in the test process. The overwrite tests share a fixture that gives each one its own
 * temporary file. The record tests fill a zeroed raster_record on the stack, convert it and read
 * the resulting list by position.
 */
#include "core/image_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using quorvel::byte_to_unit;
using quorvel::unit_to_byte;

TEST(RasterRecord, FieldOrderAndTypesAreTheExportedLayout) {
  EXPECT_EQ(offsetof(palette_table, numcol), 0u);
  EXPECT_EQ(offsetof(palette_table, r), 4u);
  EXPECT_EQ(offsetof(palette_table, g), 4u + 256 * 4);
  EXPECT_EQ(offsetof(palette_table, b), 4u + 2 * 256 * 4);
  EXPECT_EQ(sizeof(palette_table), 4u + 3 * 256 * 4);

  EXPECT_EQ(offsetof(raster_record, pixels), 0u);
  EXPECT_EQ(offsetof(raster_record, dx), sizeof(void*));
  EXPECT_EQ(offsetof(raster_record, dy), sizeof(void*) + 4);
  EXPECT_EQ(offsetof(raster_record, grey), sizeof(void*) + 8);
  EXPECT_EQ(offsetof(raster_record, palette), sizeof(void*) + 12);
  // With 8-byte pointers pal starts at 24; a 3076-byte palette_table then ends at 3100, which the
  // size check below rounds up to 3104.
  EXPECT_EQ(offsetof(raster_record, pal), sizeof(void*) + 16);
  // Only tail padding to the pointer alignment follows the palette.
  EXPECT_EQ(sizeof(raster_record), (sizeof(void*) + 16 + sizeof(palette_table) + alignof(void*) - 1) / alignof(void*) * alignof(void*));
  EXPECT_EQ(sizeof(raster_record::dx), 4u);
  EXPECT_EQ(sizeof(palette_table::r[0]), 4u);
}

// These are process-wide objects, so the checks hold only while nothing has stored into them
// earlier in the same run.
TEST(RasterRecord, ExportedRecordsStartOutZero) {
  EXPECT_EQ(bmp_global.pixels, nullptr);
  EXPECT_EQ(png_global.dx, 0);
  EXPECT_EQ(png_global.pal.numcol, 0);
}

TEST(SampleScale, WriteRounding) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case { double v; int byte; };
  // The expected bytes are v * 255 + 0.5 truncated toward zero and cut to the low eight bits: 1.5
  // gives 383, hence 127, and -1.0 gives -254.5, then -254, hence 2. NaN, infinities and results
  // beyond int give 0: 8421504 * 255 = 2147483520 still fits and ends in 128, while 8421505 * 255
  // does not fit.
  const Case cases[] = {
      {0.0, 0},      {1.0, 255},     {1.0 / 255, 1},   {0.5, 128},         {1.5, 127},
      {-0.5, 129},   {nan, 0},       {inf, 0},         {-inf, 0},          {1e300, 0},
      {-1e300, 0},   {2147483647.0 / 255, 255},        {8421504.0, 128}, {8421505.0, 0},     {-1.0 / 255, 0},
      {2.0, 254},    {-1.0, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(unit_to_byte(c.v), c.byte) << "v = " << c.v;
}

TEST(SampleScale, ReadScaleThenWriteRoundingIsTheIdentity) {
  EXPECT_EQ(byte_to_unit(255), 1.0);
  EXPECT_EQ(byte_to_unit(0), 0.0);
  EXPECT_EQ(byte_to_unit(128), 128.0 / 255.0);
  // The rounding error in b / 255 must not move any byte to its neighbour, so all 256 are tried.
  for (int b = 0; b < 256; ++b) EXPECT_EQ(unit_to_byte(byte_to_unit(static_cast<unsigned char>(b))), b);
}

// A list value built in the embedded R; protected for the test's lifetime.
cpp11::sexp named_list(std::initializer_list<std::pair<const char*, double>> entries) {
  // Both vectors sit in cpp11::sexp because each allocation below may run R's garbage collector,
  // which frees whatever is unprotected.
  cpp11::sexp list = Rf_allocVector(VECSXP, R_xlen_t(entries.size()));
  cpp11::sexp names = Rf_allocVector(STRSXP, R_xlen_t(entries.size()));
  R_xlen_t i = 0;
  for (const auto& [name, value] : entries) {
    SET_VECTOR_ELT(list, i, Rf_ScalarReal(value));
    // The increment belongs to the last use of i, so value and name land at the same index.
    SET_STRING_ELT(names, i++, Rf_mkChar(name));
  }
  Rf_setAttrib(list, R_NamesSymbol, names);
  return list;
}

TEST(GetListElement, FirstExactMatchOrNull) {
  // "red" occurs twice, so 1 rather than 3 shows that the first match wins. A miss is a C nullptr,
  // not R_NilValue, and case counts.
  cpp11::sexp list = named_list({{"red", 1}, {"green", 2}, {"red", 3}});
  SEXP red = getListElement(list, "red");
  ASSERT_NE(red, nullptr);
  EXPECT_EQ(REAL(red)[0], 1.0);
  EXPECT_EQ(REAL(getListElement(list, "green"))[0], 2.0);
  EXPECT_EQ(getListElement(list, "Red"), nullptr);
  EXPECT_EQ(getListElement(list, "blue"), nullptr);
  cpp11::sexp unnamed = Rf_allocVector(VECSXP, 2);
  EXPECT_EQ(getListElement(unnamed, "red"), nullptr);
  // Names on a value that is no list name no elements.
  cpp11::sexp text = Rf_mkString("x");
  Rf_setAttrib(text, R_NamesSymbol, Rf_mkString("red"));
  EXPECT_EQ(getListElement(text, "red"), nullptr);
}

// Each test starts with an existing empty file at path_; tests that need another kind of entry, or
// none, remove it first.
class CheckOverwrite : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp writes the chosen name into this array, so it cannot be a pointer to a literal.
    char pattern[] = "/tmp/quorvel-overwrite-XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = pattern;
  }
  void TearDown() override { std::remove(path_.c_str()); }
  std::string path_;
};

TEST_F(CheckOverwrite, RefusesAnExistingFileOnlyWhenOverwriteIsFalse) {
  // Caught by hand rather than with EXPECT_THROW because the exact message is checked too.
  try {
    check_overwrite(path_.c_str(), Rf_ScalarLogical(FALSE));
    FAIL() << "no error for an existing file";
  } catch (const quorvel::error& e) {
    EXPECT_EQ(std::string(e.what()), path_ + " already exists. Use overwrite=TRUE to replace it.");
  }
  EXPECT_NO_THROW(check_overwrite(path_.c_str(), Rf_ScalarLogical(TRUE)));
  // NA and NULL count as permission here; only a definite FALSE refuses.
  EXPECT_NO_THROW(check_overwrite(path_.c_str(), Rf_ScalarLogical(NA_LOGICAL)));
  EXPECT_NO_THROW(check_overwrite(path_.c_str(), R_NilValue));
}

TEST_F(CheckOverwrite, APipeWithoutAWriterIsProbedWithoutWaiting) {
  std::remove(path_.c_str());
  // Opening a pipe for reading normally blocks until a writer appears, so a probe that did so
  // would hang this test.
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  EXPECT_THROW(check_overwrite(path_.c_str(), Rf_ScalarLogical(FALSE)), quorvel::error);
  EXPECT_NO_THROW(check_overwrite(path_.c_str(), Rf_ScalarLogical(TRUE)));
}

TEST_F(CheckOverwrite, ALinkToNothingAndAnUnreadableFileExist) {
  std::remove(path_.c_str());
  // The link's target does not exist, so a probe that follows links would take the name for free.
  ASSERT_EQ(symlink("no-such-file", path_.c_str()), 0);
  EXPECT_THROW(check_overwrite(path_.c_str(), Rf_ScalarLogical(FALSE)), quorvel::error);
  EXPECT_NO_THROW(check_overwrite(path_.c_str(), Rf_ScalarLogical(TRUE)));
  std::remove(path_.c_str());
  std::FILE* f = std::fopen(path_.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // With mode 0 an ordinary user cannot open the file, so failure to open must not be read as
  // absence.
  ASSERT_EQ(chmod(path_.c_str(), 0), 0);
  EXPECT_THROW(check_overwrite(path_.c_str(), Rf_ScalarLogical(FALSE)), quorvel::error);
}

TEST_F(CheckOverwrite, AMissingFileIsNeverRefused) {
  std::remove(path_.c_str());
  EXPECT_NO_THROW(check_overwrite(path_.c_str(), Rf_ScalarLogical(FALSE)));
}

TEST_F(CheckOverwrite, APathIsNeverAFormat) {
  // Used as a printf format, this name would make %s read and %n write through arguments that were
  // never passed.
  const std::string odd = path_ + "%s%n";
  std::FILE* f = std::fopen(odd.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  try {
    check_overwrite(odd.c_str(), Rf_ScalarLogical(FALSE));
    FAIL();
  } catch (const quorvel::error& e) {
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(std::string(e.what()).rfind(odd, 0), 0u);
  }
  // TearDown removes path_ alone, so this second file has to go here.
  std::remove(odd.c_str());
}

std::string element_name(SEXP value, int i) {
  return R_CHAR(STRING_ELT(Rf_getAttrib(value, R_NamesSymbol), i));
}
std::string class_of(SEXP value) { return R_CHAR(STRING_ELT(Rf_getAttrib(value, R_ClassSymbol), 0)); }

TEST(ImageValueFromRecord, RgbmapTakesThreeBytesPerPixelRowByRow) {
  // 2 rows x 3 columns; pixel (i, j) has red 10·i + j, green +100, blue +200.
  unsigned char pixels[18];
  // Pixel (1, 2) has its blue byte at 3 * 5 + 2 = 17 with value 10 + 2 + 200 = 212, the largest,
  // so nothing wraps.
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j)
      for (int c = 0; c < 3; ++c) pixels[3 * (i * 3 + j) + c] = static_cast<unsigned char>(10 * i + j + 100 * c);
  // Zero initialisation leaves grey and palette at 0, which is what selects the rgbmap form.
  raster_record record{};
  record.pixels = pixels;
  record.dx = 3;
  record.dy = 2;
  cpp11::sexp filename = Rf_mkString("x.png");
  cpp11::sexp value = quorvel::image_value_from_record(record, filename);
  EXPECT_EQ(class_of(value), "rgbmap");
  ASSERT_EQ(Rf_xlength(value), 4);
  const char* names[] = {"red", "green", "blue", "name"};
  for (int e = 0; e < 4; ++e) EXPECT_EQ(element_name(value, e), names[e]);
  // Compares pointers: the list must hold the very filename object passed in.
  EXPECT_EQ(VECTOR_ELT(value, 3), static_cast<SEXP>(filename));
  for (int c = 0; c < 3; ++c) {
    SEXP channel = VECTOR_ELT(value, c);
    ASSERT_EQ(INTEGER(Rf_getAttrib(channel, R_DimSymbol))[0], 2);
    ASSERT_EQ(INTEGER(Rf_getAttrib(channel, R_DimSymbol))[1], 3);
    // Records run row by row, R matrices column by column: pixel (1, 2) is read at 1 + 2 * 2 = 5.
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_EQ(REAL(channel)[i + 2 * j], (10 * i + j + 100 * c) / 255.0);
  }
}

TEST(ImageValueFromRecord, PaletteFlagWinsOverGrey) {
  // Index 255 lies beyond the three palette colours yet must still come out as 256.
  unsigned char pixels[] = {0, 1, 255, 2};
  raster_record record{};
  record.pixels = pixels;
  record.dx = 2;
  record.dy = 2;
  record.grey = 1;
  record.palette = 1;
  record.pal.numcol = 3;
  for (int k = 0; k < 3; ++k) {
    record.pal.r[k] = 255 - k;
    record.pal.g[k] = k;
    record.pal.b[k] = 128;
  }
  cpp11::sexp value = quorvel::image_value_from_record(record, R_NilValue);
  EXPECT_EQ(class_of(value), "indexmap");
  EXPECT_EQ(element_name(value, 0), "map");
  EXPECT_EQ(element_name(value, 1), "palette");
  EXPECT_EQ(element_name(value, 2), "name");
  SEXP map = VECTOR_ELT(value, 0);
  ASSERT_EQ(TYPEOF(map), INTSXP);
  const int expected[] = {1, 256, 2, 3};  // column-major of rows (0 1) and (255 2), plus one
  for (int k = 0; k < 4; ++k) EXPECT_EQ(INTEGER(map)[k], expected[k]);
  SEXP palette = VECTOR_ELT(value, 1);
  EXPECT_EQ(element_name(palette, 2), "blue");
  // The channels have numcol entries, not the 256 the record has room for.
  ASSERT_EQ(Rf_xlength(VECTOR_ELT(palette, 0)), 3);
  EXPECT_EQ(REAL(VECTOR_ELT(palette, 0))[1], 254 / 255.0);
  EXPECT_EQ(REAL(VECTOR_ELT(palette, 2))[2], 128 / 255.0);
}

TEST(ImageValueFromRecord, GreymapHasGreyAndName) {
  // With a single row, row order and column order coincide, so the indices below match the pixel
  // positions.
  unsigned char pixels[] = {0, 128, 255};
  raster_record record{};
  record.pixels = pixels;
  record.dx = 3;
  record.dy = 1;
  record.grey = 1;
  cpp11::sexp value = quorvel::image_value_from_record(record, Rf_mkString("g.bmp"));
  EXPECT_EQ(class_of(value), "greymap");
  ASSERT_EQ(Rf_xlength(value), 2);
  EXPECT_EQ(element_name(value, 0), "grey");
  EXPECT_EQ(REAL(VECTOR_ELT(value, 0))[1], 128 / 255.0);
  EXPECT_EQ(REAL(VECTOR_ELT(value, 0))[2], 1.0);
}

}  // namespace
