// BMP writer: an rgbmap as 24-bit rows, an indexmap as 4- or 8-bit rows with
// its palette, always with the 40-byte Windows header.
#include "codecs/bmp/bmp_format.h"
#include "core/file_name.h"
#include "core/interface.h"
#include "core/matrix_frame.h"
#include "core/output_file.h"

#include <algorithm>
#include <vector>

namespace quorvel::bmp {

namespace {

// Writes the rows bottom row first; `fill` stores image rows begin..end-1 into
// the band, row i at band row end - 1 - i.
template <class Fill>
bool write_banded_rows(std::FILE* out, int height, std::size_t row_bytes, Fill&& fill) {
  const int rows = band_rows(height, row_bytes);
  std::vector<unsigned char> band(std::size_t(rows) * row_bytes, 0);
  for (int end = height; end > 0; end -= rows) {
    const int begin = std::max(0, end - rows);
    fill(begin, end, band.data());
    const std::size_t bytes = std::size_t(end - begin) * row_bytes;
    if (bytes != 0 && std::fwrite(band.data(), 1, bytes, out) != bytes) return false;
  }
  return true;
}

}  // namespace

bool write_rgb_rows(std::FILE* out, const double* red, const double* green, const double* blue, int height,
                    int width) {
  const std::size_t row = std::size_t(padded_row_bytes(uint64_t(width), 24));
  return write_banded_rows(out, height, row, [&](int begin, int end, unsigned char* band) {
    for (int j = 0; j < width; ++j) {
      const index_t column = index_t(j) * height;
      unsigned char* pixel = band + 3 * std::size_t(j) + std::size_t(end - 1 - begin) * row;
      for (int i = begin; i < end; ++i, pixel -= row) {
        pixel[0] = unit_to_byte(blue[column + i]);
        pixel[1] = unit_to_byte(green[column + i]);
        pixel[2] = unit_to_byte(red[column + i]);
      }
    }
  });
}

bool write_index_rows(std::FILE* out, const int* map, int height, int width, int bits) {
  const std::size_t row = std::size_t(padded_row_bytes(uint64_t(width), bits));
  return write_banded_rows(out, height, row, [&](int begin, int end, unsigned char* band) {
    for (int j = 0; j < width; ++j) {
      const index_t column = index_t(j) * height;
      const std::size_t byte = bits == 8 ? std::size_t(j) : std::size_t(j) / 2;
      unsigned char* cell = band + byte + std::size_t(end - 1 - begin) * row;
      for (int i = begin; i < end; ++i, cell -= row) {
        const unsigned char k = file_index(map[column + i]);
        if (bits == 8) *cell = k;
        else if (j % 2 == 0) *cell = static_cast<unsigned char>(k << 4);  // low nibble 0 unless a pixel follows
        else *cell = static_cast<unsigned char>(*cell + k);
      }
    }
  });
}

}  // namespace quorvel::bmp

using namespace quorvel;

namespace {

// The matrices and palette of the image, checked before the file is created.
struct Source {
  const double* red = nullptr;
  const double* green = nullptr;
  const double* blue = nullptr;
  const int* map = nullptr;
  int height = 0;
  int width = 0;
  int colours = 0;  // palette entries; 0 for true colour
  const double* palette[3] = {nullptr, nullptr, nullptr};  // red, green, blue
};

// Bits per pixel: 24 for true colour, 4 for up to 16 palette entries, else 8.
int depth(int colours) { return colours == 0 ? 24 : colours > 16 ? 8 : 4; }

SEXP require_image_list(SEXP image) {
  if (TYPEOF(image) != VECSXP) fail("image must be an rgbmap or indexmap list");
  return image;
}

Source rgb_source(SEXP image) {
  const RgbChannels rgb = rgb_channels(require_image_list(image));
  Source s;
  s.red = rgb.red.data;
  s.green = rgb.green.data;
  s.blue = rgb.blue.data;
  s.height = rgb.red.nrow;
  s.width = rgb.red.ncol;
  return s;
}

Source index_source(SEXP image) {
  const PaletteLevels palette = palette_levels(require_image_list(image));
  // The reader takes a count of 0 for 2^bits colours.
  if (palette.colours == 0) fail("palette must not be empty");
  Source s;
  for (int c = 0; c < 3; ++c) s.palette[c] = palette.level[c];
  s.colours = palette.colours;
  const IndexMap map = index_map(image);
  // Indices past the palette that the depth can hold are written as they are.
  if (depth(s.colours) == 8) check_indices(map, 256, "an 8-bit BMP file stores");
  else check_indices(map, 16, "a 4-bit BMP file stores");
  s.height = map.nrow;
  s.width = map.ncol;
  s.map = map.data;
  return s;
}

void write_file(std::FILE* out, const Source& s, const std::string& path) {
  auto check = [&](bool ok) {
    if (!ok) fail(write_failure(path));
  };
  auto put_long = [&](int32_t v) { check(putLong(v, out) == 0); };
  auto put_short = [&](int16_t v) { check(putShort(v, out) == 0); };
  const int16_t bits = int16_t(depth(s.colours));

  check(std::fputc(0x42, out) != EOF && std::fputc(0x4D, out) != EOF);
  put_long(-1);  // file size, once known
  put_long(0);
  put_long(-1);  // data offset, once the palette is written
  put_long(bmp::windows_header_bytes);
  put_long(s.width);
  put_long(s.height);
  put_short(1);
  put_short(bits);
  for (int k = 0; k < 4; ++k) put_long(0);  // compression, image size, resolutions
  put_long(s.colours);
  put_long(0);
  if (s.colours > 0) {
    std::vector<unsigned char> entries(std::size_t(s.colours) * 4, 0);
    for (int k = 0; k < s.colours; ++k) {
      entries[4 * std::size_t(k)] = unit_to_byte(s.palette[2][k]);
      entries[4 * std::size_t(k) + 1] = unit_to_byte(s.palette[1][k]);
      entries[4 * std::size_t(k) + 2] = unit_to_byte(s.palette[0][k]);
    }
    check(std::fwrite(entries.data(), 1, entries.size(), out) == entries.size());
  }
  const long data_offset = std::ftell(out);
  check(data_offset >= 0 && std::fseek(out, 10, SEEK_SET) == 0);
  put_long(int32_t(data_offset));
  check(std::fseek(out, data_offset, SEEK_SET) == 0);
  check(s.colours == 0 ? bmp::write_rgb_rows(out, s.red, s.green, s.blue, s.height, s.width)
                       : bmp::write_index_rows(out, s.map, s.height, s.width, bits));
  const long total = std::ftell(out);
  check(total >= 0 && std::fseek(out, 2, SEEK_SET) == 0);
  put_long(int32_t(uint32_t(total)));
}

}  // namespace

SEXP bmp_write_rgb(SEXP image, SEXP filename, SEXP overwrite, SEXP indexed) {
  QUORVEL_BEGIN
  if (Rf_isNull(image)) fail("rgbmap or greymap required");
  if (Rf_isNull(filename)) fail("filename required");
  const std::string path = file_name(filename);
  check_overwrite(path.c_str(), overwrite);
  const Source source = cpp11::safe[Rf_asLogical](indexed) == FALSE ? rgb_source(image) : index_source(image);
  const int bits = depth(source.colours);
  // The header's file size is 32 bits wide.
  const uint64_t size = 54 + 4 * uint64_t(source.colours) +
                        bmp::padded_row_bytes(uint64_t(source.width), bits) * uint64_t(source.height);
  if (size > UINT32_MAX)
    fail("an image of " + std::to_string(source.height) + " x " + std::to_string(source.width) +
         " pixels is too large for a BMP file");
  bmp_global.dx = source.width;
  bmp_global.dy = source.height;
  bmp_global.pal.numcol = source.colours;

  OutputFile out(path, overwrite_permitted(overwrite));
  std::FILE* stream = out.open();
  if (stream == nullptr) fail("unable to create file " + path);
  write_file(stream, source, path);
  if (!out.commit()) fail(write_failure(path));
  return filename;
  QUORVEL_END
}
