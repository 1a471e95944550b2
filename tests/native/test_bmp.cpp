/*
 * Checks the BMP reader and writer against files assembled byte by byte in memory, so that
 * expected values can be worked out by hand. Input bytes become a read stream, which read_headers
 * turns into a layout; read_palette and read_rows then apply that layout to the same stream. For
 * the writers, a temporary stream is filled and its bytes are compared directly or read back
 * through read_rows. The row tests do without headers: they fill in a layout themselves, leave its
 * pixel offset at the default and put the rows at byte 0.
 */
#include "codecs/bmp/bmp_format.h"
#include "core/interface.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// A read stream over `bytes` (a copy, alive as long as the stream).
struct Input {
  // The stream reads this buffer in place, so it must not be resized or freed while f is open.
  Bytes bytes;
  std::FILE* f;
  explicit Input(Bytes b) : bytes(std::move(b)) {
    // fmemopen may refuse a buffer of size zero; /dev/null gives the same immediate end of file.
    f = bytes.empty() ? std::fopen("/dev/null", "rb") : fmemopen(bytes.data(), bytes.size(), "rb");
  }
  ~Input() { std::fclose(f); }
};

// What a function wrote to a temporary stream.
template <class Write>
Bytes written(Write&& write) {
  std::FILE* f = std::tmpfile();
  write(f);
  // After writing, the stream position equals the number of bytes written, so it has to be taken
  // before the rewind.
  Bytes out(std::size_t(std::ftell(f)));
  // A stream used for both writing and reading needs a repositioning between the two; this one
  // also flushes the buffered bytes.
  std::rewind(f);
  EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
  std::fclose(f);
  return out;
}

// Overwrites four existing bytes, lowest first, so b must already hold at + 4 bytes. For example,
// 54 at offset 10 stores 54, 0, 0, 0 in bytes 10 to 13.
void put32(Bytes& b, std::size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<unsigned char>(v >> (8 * k));
}

// Headers of a Windows BMP with the given fields and `colours` palette entries.
Bytes windows_header(int32_t width, int32_t height, int bits, int32_t colours = 0, uint32_t compression = 0) {
  // 14 bytes of file header and 40 of info header; fields not set below stay zero, the reserved
  // ones included.
  Bytes b(54, 0);
  b[0] = 'B';
  b[1] = 'M';
  // Stays 54 even when colours are declared, so a test that stores a palette has to move the
  // offset itself.
  put32(b, 10, 54);  // pixel data right after the headers
  put32(b, 14, 40);
  // The conversion keeps the two's complement bits, so a negative size reaches the reader as a
  // negative field: -3 is stored as FD FF FF FF.
  put32(b, 18, uint32_t(width));
  put32(b, 22, uint32_t(height));
  b[26] = 1;
  b[28] = static_cast<unsigned char>(bits);
  put32(b, 30, compression);
  put32(b, 46, uint32_t(colours));
  return b;
}

// Gives the message of the error read_headers throws, or an empty string when the headers are
// accepted. An exception of another type passes through and fails the test.
std::string refusal(const Bytes& file) {
  Input in(file);
  try {
    quorvel::bmp::read_headers(in.f, "f.bmp");
  } catch (const quorvel::error& e) {
    return e.what();
  }
  return "";
}

TEST(BmpByteReaders, LittleEndianValuesAndMinusOneAtTheEnd) {
  Input in({0x42, 0x34, 0x12, 0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(getByte(in.f), 0x42);
  EXPECT_EQ(getShort(in.f), 0x1234);
  // A stored 0xFFFF comes back as 65535, so for getShort the value -1 is unambiguous.
  EXPECT_EQ(getShort(in.f), 0xFFFF);
  EXPECT_EQ(getLong(in.f), 0x12345678);
  EXPECT_EQ(getLong(in.f), INT32_MIN);
  // Here -1 is real data. getLong returns the same value at the end of the stream, so its result
  // alone can't tell the two apart.
  EXPECT_EQ(getLong(in.f), -1);  // all ones
  EXPECT_EQ(getByte(in.f), -1);
  EXPECT_EQ(getShort(in.f), -1);
  EXPECT_EQ(getLong(in.f), -1);
}

// One byte of two, or three of four, counts as the end of the stream: the bytes that were there
// are not returned as a smaller number.
TEST(BmpByteReaders, APartialValueIsMinusOne) {
  Input shorts({0x01});
  EXPECT_EQ(getShort(shorts.f), -1);
  Input longs({0x01, 0x02, 0x03});
  EXPECT_EQ(getLong(longs.f), -1);
}

TEST(BmpByteWriters, LowByteFirst) {
  const Bytes out = written([](std::FILE* f) {
    EXPECT_EQ(putShort(0x1234, f), 0);
    EXPECT_EQ(putShort(-1, f), 0);
    EXPECT_EQ(putLong(0x01020304, f), 0);
    EXPECT_EQ(putLong(-1, f), 0);
  });
  EXPECT_EQ(out, (Bytes{0x34, 0x12, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(BmpByteWriters, AStreamThatRefusesBytesIsReported) {
  std::FILE* f = std::fopen("/dev/full", "wb");
  ASSERT_NE(f, nullptr);
  std::setvbuf(f, nullptr, _IONBF, 0);  // unbuffered: the refusal comes at once
  EXPECT_EQ(putShort(1, f), -1);
  EXPECT_EQ(putLong(1, f), -1);
  std::fclose(f);
}

TEST(BmpLayout, RowsArePaddedToFourBytes) {
  using quorvel::bmp::padded_row_bytes;
  using quorvel::bmp::row_data_bytes;
  // A row is rounded up to whole 32-bit words: 3 pixels of 24 bits are 72 bits, which take three
  // words, or 12 bytes.
  EXPECT_EQ(padded_row_bytes(3, 24), 12u);  // 9 data bytes
  EXPECT_EQ(padded_row_bytes(5, 4), 4u);    // 3 data bytes
  EXPECT_EQ(row_data_bytes(5, 4), 3u);
  EXPECT_EQ(padded_row_bytes(13, 1), 4u);
  EXPECT_EQ(row_data_bytes(13, 1), 2u);
  EXPECT_EQ(padded_row_bytes(1, 32), 4u);
  EXPECT_EQ(padded_row_bytes(0, 24), 0u);
  // The result is 2^33 - 4, so the product of width and depth must be formed in 64 bits.
  EXPECT_EQ(padded_row_bytes(2147483647u, 32), 8589934588u);
}

TEST(BmpRows, DecodeEveryDepth) {
  using quorvel::bmp::decode_row;
  unsigned char out[16] = {};
  // Pixels are stored blue, green, red and come out red, green, blue.
  const unsigned char bgr[] = {1, 2, 3, 4, 5, 6};
  decode_row(bgr, 24, 2, out);
  EXPECT_EQ(Bytes(out, out + 6), (Bytes{3, 2, 1, 6, 5, 4}));
  // The fourth byte of a 32-bit pixel, 99 here, is dropped, so the output is still three bytes per
  // pixel.
  const unsigned char bgrx[] = {1, 2, 3, 99, 4, 5, 6, 99};
  decode_row(bgrx, 32, 2, out);
  EXPECT_EQ(Bytes(out, out + 6), (Bytes{3, 2, 1, 6, 5, 4}));
  const unsigned char nibbles[] = {0x12, 0x34, 0x5F};
  decode_row(nibbles, 4, 5, out);  // the last low nibble is not a pixel
  EXPECT_EQ(Bytes(out, out + 5), (Bytes{1, 2, 3, 4, 5}));
  // The highest bit is the leftmost pixel: 0xA5 is 1010 0101, and the ninth pixel is the top bit
  // of 0x80.
  const unsigned char bits[] = {0xA5, 0x80};
  decode_row(bits, 1, 9, out);
  EXPECT_EQ(Bytes(out, out + 9), (Bytes{1, 0, 1, 0, 0, 1, 0, 1, 1}));
  const unsigned char indices[] = {7, 200, 255};
  decode_row(indices, 8, 3, out);
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{7, 200, 255}));
}

TEST(BmpHeaders, WindowsOs2AndTopDown) {
  {
    // The negative height marks rows stored from the top down; the layout keeps its absolute value
    // and the flag.
    Input in(windows_header(7, -3, 8));
    const auto layout = quorvel::bmp::read_headers(in.f, "f");
    EXPECT_EQ(layout.width, 7);
    EXPECT_EQ(layout.height, 3);
    EXPECT_TRUE(layout.top_down);
    EXPECT_TRUE(layout.indexed);
    EXPECT_EQ(layout.palette_entries, 256);  // no count: 2^bits
    EXPECT_EQ(layout.palette_entry_bytes, 4);
  }
  {
    Input in(windows_header(7, 3, 24, 5));
    const auto layout = quorvel::bmp::read_headers(in.f, "f");
    EXPECT_FALSE(layout.indexed);
    EXPECT_EQ(layout.palette_entries, 5);  // skipped, but read
  }
  {
    // An OS/2 header ends at byte 26, and the 48 bytes up to the pixel offset hold 16 entries of
    // three bytes. The width bytes FE FF read as -2.
    Bytes os2 = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 26 + 48, 0, 0, 0, 12, 0, 0, 0, 0xFE, 0xFF, 3, 0, 1, 0, 4, 0};
    EXPECT_EQ(refusal(os2), "BMP file f.bmp has a negative width");  // 16-bit fields are signed
    os2[18] = 9;
    os2[19] = 0;
    Input in(os2);
    const auto layout = quorvel::bmp::read_headers(in.f, "f");
    EXPECT_EQ(layout.width, 9);
    EXPECT_EQ(layout.palette_entries, 16);
    EXPECT_EQ(layout.palette_entry_bytes, 3);
  }
}

// The headers of an OS/2 file of `bits` whose pixel data starts at `offset`.
Bytes os2_header(int bits, uint32_t offset) {
  Bytes b = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0, 5, 0, 3, 0, 1, 0, static_cast<unsigned char>(bits), 0};
  put32(b, 10, offset);
  return b;
}

TEST(BmpHeaders, AnOs2PaletteFillsTheBytesBeforeThePixelsUpTo2PowBits) {
  // offset, bits, palette entries
  const int cases[][3] = {{26, 8, 0}, {26 + 3 * 16, 8, 16}, {26 + 3 * 16 + 2, 8, 16}, {26 + 3 * 256, 8, 256},
                          {26 + 3 * 300, 8, 256}, {26 + 3 * 5, 4, 5}, {26 + 3 * 20, 4, 16}, {26 + 6, 1, 2},
                          {26 + 3 * 9, 24, 0}};
  // Below 24 bits the count is (offset - 26) / 3 rounded down, capped at 2^bits. With 8 bits, a
  // gap of 50 bytes gives 16 entries and one of 900 gives 256, not 300. With 24 bits it is 0,
  // although nine entries would fit.
  for (const auto& c : cases) {
    Input in(os2_header(c[1], uint32_t(c[0])));
    const auto layout = quorvel::bmp::read_headers(in.f, "f");
    EXPECT_EQ(layout.palette_entries, c[2]) << c[0] << " " << c[1];
    EXPECT_EQ(layout.pixel_offset, uint32_t(c[0]));
  }
}

TEST(BmpHeaders, APixelOffsetInsideTheHeadersOrPastTheFileIsRefused) {
  const std::string refused = "BMP file f.bmp has an invalid pixel data offset";
  // 25 is the last byte of the OS/2 headers, so 26 is the smallest offset accepted; for the
  // Windows headers below, 53 is the last one refused.
  for (uint32_t offset : {0u, 13u, 25u}) EXPECT_EQ(refusal(os2_header(24, offset)), refused) << offset;
  EXPECT_EQ(refusal(os2_header(24, 26)), "");
  for (uint32_t offset : {0u, 14u, 53u}) {
    Bytes b = windows_header(4, 4, 24);
    put32(b, 10, offset);
    EXPECT_EQ(refusal(b), refused) << offset;
  }
  quorvel::bmp::Layout layout;
  layout.bits = 24;
  layout.width = 1;
  layout.height = 1;
  layout.pixel_offset = 59;
  // The offset may equal the file size but not exceed it, hence 59 passes and 58 below is refused.
  EXPECT_NO_THROW(quorvel::bmp::check_dimensions(layout, 59, "f"));  // no pixel bytes: they read as 255
  try {
    quorvel::bmp::check_dimensions(layout, 58, "f.bmp");
    // Without this, a call that throws nothing would pass the test unnoticed.
    FAIL() << "no error";
  } catch (const quorvel::error& e) {
    EXPECT_EQ(std::string(e.what()), refused);
  }
}

TEST(BmpPalette, ThePixelsAreReadFromTheirOffsetWhereverThePaletteEnds) {
  // A 2 x 1 image of 8 bits and two colours: the palette, a gap, the row.
  Bytes file = windows_header(2, 1, 8, 2);
  // Two 8-bit pixels fill two bytes, and the 0xEE bytes pad the row to four. The gap and padding
  // values differ from the pixels, so a read from the wrong place shows.
  const Bytes palette = {10, 20, 30, 0, 40, 50, 60, 0}, gap = {0xA5, 0xA5, 0xA5}, row = {1, 0, 0xEE, 0xEE};
  put32(file, 10, uint32_t(54 + palette.size() + gap.size()));
  file.insert(file.end(), palette.begin(), palette.end());
  file.insert(file.end(), gap.begin(), gap.end());
  file.insert(file.end(), row.begin(), row.end());
  Input in(file);
  const auto layout = quorvel::bmp::read_headers(in.f, "f");
  palette_table pal{};
  EXPECT_TRUE(quorvel::bmp::read_palette(in.f, layout, pal));
  EXPECT_EQ(pal.numcol, 2);
  // Palette entries are stored blue, green, red and a spare byte, so the red of the second entry
  // is its third byte, 60.
  EXPECT_EQ(pal.r[1], 60);
  unsigned char px[2];
  EXPECT_TRUE(quorvel::bmp::read_rows(in.f, layout, px));
  EXPECT_EQ(Bytes(px, px + 2), (Bytes{1, 0}));
  // The offset back inside the declared palette: the rows start there all the same.
  put32(file, 10, 54 + 4);
  // The first stream has its own copy of the bytes, so the changed offset needs a new one.
  Input back(file);
  const auto overlapping = quorvel::bmp::read_headers(back.f, "f");
  EXPECT_TRUE(quorvel::bmp::read_palette(back.f, overlapping, pal));
  // The two palette entries end at byte 62, so read_rows has to go back to 58, where the second
  // entry's 40 and 50 now serve as pixels.
  EXPECT_TRUE(quorvel::bmp::read_rows(back.f, overlapping, px));
  EXPECT_EQ(Bytes(px, px + 2), (Bytes{40, 50}));
}

TEST(BmpHeaders, RefusalsInTheirOrder) {
  Bytes b = windows_header(4, 4, 24);
  b[1] = 'X';
  EXPECT_EQ(refusal(b), "f.bmp is not a BMP file");
  b = windows_header(4, 4, 24, 0, 1);
  b[6] = 1;  // reserved and compression both wrong: reserved first
  EXPECT_EQ(refusal(b), "f.bmp is not a BMP file");
  EXPECT_EQ(refusal(windows_header(4, 4, 8, 0, 2)), "Bitmap is compressed, can't handle compressed Bitmaps!");
  b = windows_header(4, 4, 24);
  put32(b, 14, 124);
  EXPECT_EQ(refusal(b), "unknown type of Bitmap - Neither a Windows nor OS/2 Bitmap!");
  EXPECT_EQ(refusal(windows_header(-4, 4, 24)), "BMP file f.bmp has a negative width");
  EXPECT_EQ(refusal(windows_header(4, 4, 16)), "BMP file f.bmp has 16 bits per pixel; only 1, 4, 8, 24 and 32 bits can be read");
  EXPECT_EQ(refusal(windows_header(4, 4, 8, 300)), "BMP file f.bmp declares 300 palette entries; 0 to 256 can be read");
  b = windows_header(4, 4, 24);
  b.resize(40);
  EXPECT_EQ(refusal(b), "BMP file f.bmp ends inside its header");
  // 27 bytes leave just one byte of the 16-bit field at 26, so a field cut in half is reported as
  // a short header too.
  b.resize(27);
  EXPECT_EQ(refusal(b), "BMP file f.bmp ends inside its header");
}

TEST(BmpHeaders, SizesBeyondTheFileOrMemoryAreRefused) {
  quorvel::bmp::Layout layout;
  layout.bits = 32;
  layout.width = INT32_MAX;
  layout.height = INT32_MAX;
  // The rows would take nearly 2^64 bytes. The file size passed is about 2^63, far above a 64th of
  // that, so it is the image's own size that must be refused.
  EXPECT_THROW(quorvel::bmp::check_dimensions(layout, UINT64_MAX / 2, "f"), quorvel::error);
  layout.bits = 24;
  layout.width = 1000;
  layout.height = 1000;  // 3 000 000 bytes of rows
  // A 64th of the row bytes is 46875: a file of 45875 bytes is refused, one of 46876 accepted.
  EXPECT_THROW(quorvel::bmp::check_dimensions(layout, 3000000 / 64 - 1000, "f"), quorvel::error);
  EXPECT_NO_THROW(quorvel::bmp::check_dimensions(layout, 3000000 / 64 + 1, "f"));  // a cut file still reads
  // Zero width means no row bytes, so even an empty file is long enough.
  layout.width = 0;
  EXPECT_NO_THROW(quorvel::bmp::check_dimensions(layout, 0, "f"));
}

TEST(BmpRows, BottomUpTopDownAndCut) {
  quorvel::bmp::Layout layout;
  layout.width = 3;
  layout.height = 2;
  layout.bits = 24;
  // Two stored rows of 9 bytes and 3 bytes of padding each.
  Bytes rows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0};
  unsigned char px[18];
  {
    Input in(rows);
    EXPECT_TRUE(quorvel::bmp::read_rows(in.f, layout, px));
    // The first stored row is the bottom one, so it comes out last; the padding is not copied.
    EXPECT_EQ(Bytes(px, px + 18), (Bytes{13, 12, 11, 16, 15, 14, 19, 18, 17, 3, 2, 1, 6, 5, 4, 9, 8, 7}));
  }
  layout.top_down = true;
  {
    Input in(rows);
    EXPECT_TRUE(quorvel::bmp::read_rows(in.f, layout, px));
    EXPECT_EQ(Bytes(px, px + 3), (Bytes{3, 2, 1}));
  }
  {
    Input in(Bytes(rows.begin(), rows.end() - 3));  // only padding missing
    EXPECT_TRUE(quorvel::bmp::read_rows(in.f, layout, px));
  }
  {
    // 14 bytes hold the first row with its padding, then the blue and green of one pixel. Bytes
    // not read become 255, so that pixel is 255, 12, 11, and the false result reports the cut.
    Input in(Bytes(rows.begin(), rows.begin() + 14));
    EXPECT_FALSE(quorvel::bmp::read_rows(in.f, layout, px));
    EXPECT_EQ(Bytes(px, px + 18), (Bytes{3, 2, 1, 6, 5, 4, 9, 8, 7, 255, 12, 11, 255, 255, 255, 255, 255, 255}));
  }
}

TEST(BmpRows, WrittenRowsAreBottomUpAndPadded) {
  // 2 rows x 3 columns, column-major.
  const double red[] = {1.0, 0.0, 0.5, 0.25, 1.5, -0.5};
  const double green[] = {0, 0, 0, 0, 0, 0};
  const double blue[] = {0, 1, 0, 1, 0, 1};
  const Bytes out = written([&](std::FILE* f) { EXPECT_TRUE(quorvel::bmp::write_rgb_rows(f, red, green, blue, 2, 3)); });
  // Values are scaled by 255, rounded and reduced modulo 256, not clamped: 1.5 gives 383, stored
  // as 127, and -0.5 gives -127, stored as 129.
  EXPECT_EQ(out, (Bytes{255, 0, 0, 255, 0, 64, 255, 0, 129, 0, 0, 0,   // bottom row: B, G, R
                        0, 0, 255, 0, 0, 128, 0, 0, 127, 0, 0, 0}));
  const int map[] = {1, 16, 2, 3, 4, 5, 6, 7, 8};  // 3 x 3
  const Bytes nibbles = written([&](std::FILE* f) { EXPECT_TRUE(quorvel::bmp::write_index_rows(f, map, 3, 3, 4)); });
  // Map values count from 1 and are stored less one. The bottom row 2, 5, 8 becomes 1, 4, 7,
  // packed high nibble first as 0x14 0x70, then padded to four bytes.
  EXPECT_EQ(nibbles, (Bytes{0x14, 0x70, 0, 0, 0xF3, 0x60, 0, 0, 0x02, 0x50, 0, 0}));
}

TEST(BmpRows, WriteThenReadAcrossBands) {
  std::mt19937 rng(5);
  EXPECT_EQ(quorvel::band_rows(3000, 12000), 1024);
  EXPECT_EQ(quorvel::band_rows(5, 12000), 5);
  EXPECT_EQ(quorvel::band_rows(13, 1800000), 6);  // wide rows: about 12 MiB
  // One row exceeds the band's size here, yet the result must stay at least 1 for the loop over
  // bands to advance.
  EXPECT_EQ(quorvel::band_rows(13, 100000000), 1);
  // The heights lie on both sides of 32 and 1024, so a partial last band, down to a single row, is
  // covered too.
  for (int height : {1, 31, 32, 33, 100, 1024, 1025, 2100})
    for (int width : {1, 2, 7}) {
      std::vector<double> channel[3];
      for (auto& c : channel)
        for (int k = 0; k < height * width; ++k) c.push_back(double(rng() % 256) / 255.0);
      std::FILE* f = std::tmpfile();
      ASSERT_TRUE(quorvel::bmp::write_rgb_rows(f, channel[0].data(), channel[1].data(), channel[2].data(), height, width));
      std::rewind(f);
      quorvel::bmp::Layout layout;
      layout.width = width;
      layout.height = height;
      layout.bits = 24;
      Bytes px(std::size_t(height) * width * 3);
      // The pixels come back row by row with interleaved channels, while the input is
      // column-major: pixel (i, j) is at i * width + j in one and i + j * height in the other.
      EXPECT_TRUE(quorvel::bmp::read_rows(f, layout, px.data()));
      std::fclose(f);
      for (int i = 0; i < height; ++i)
        for (int j = 0; j < width; ++j)
          for (int c = 0; c < 3; ++c)
            ASSERT_EQ(px[(std::size_t(i) * width + j) * 3 + c], quorvel::unit_to_byte(channel[c][i + j * height]))
                << height << "x" << width;
    }
}

}  // namespace
