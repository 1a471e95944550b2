// PNG reader: png_do_read decodes through libpng's high-level interface into
// png_global, png_read_rgb turns the record into an image value.
#include "core/interface.h"
#include "core/image_values.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <memory>

using namespace quorvel;

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using InputFile = std::unique_ptr<std::FILE, FileCloser>;

// The read and info structures, destroyed together on every way out.
struct ReadStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ReadStructs() = default;
  ReadStructs(const ReadStructs&) = delete;
  ReadStructs& operator=(const ReadStructs&) = delete;
  ~ReadStructs() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
};

// libpng reports errors by longjmp to here, so this frame holds no object
// with a destructor. False when libpng gave up on the file.
__attribute__((noinline)) bool decode(png_structp png, png_infop info, std::FILE* in) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, in);
  png_set_sig_bytes(png, 4);
  // 16-bit samples keep their high byte, alpha is dropped, small depths are
  // unpacked to one byte per sample with their integer values.
  png_read_png(png, info, PNG_TRANSFORM_STRIP_16 | PNG_TRANSFORM_STRIP_ALPHA | PNG_TRANSFORM_PACKING, nullptr);
  return true;
}

}  // namespace

void png_do_read(const char* path_text) {
  const std::string path = path_text;
  InputFile in(std::fopen(path_text, "rb"));
  if (!in) fail("unable to open file " + path);
  png_byte signature[4];
  if (std::fread(signature, 1, 4, in.get()) != 4) fail("error reading file " + path);
  if (png_sig_cmp(signature, 0, 4) != 0) fail(path + " is not a valid png file");

  ReadStructs s;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (s.png == nullptr) fail("problems while calling your system's png library");
  s.info = png_create_info_struct(s.png);
  if (s.info == nullptr) fail("libpng error");
  if (!decode(s.png, s.info, in.get())) fail("error while decoding png file " + path);

  const png_uint_32 width = png_get_image_width(s.png, s.info);
  const png_uint_32 height = png_get_image_height(s.png, s.info);
  png_global.grey = png_get_color_type(s.png, s.info) == PNG_COLOR_TYPE_GRAY;
  png_global.palette = png_get_color_type(s.png, s.info) == PNG_COLOR_TYPE_PALETTE;
  if (png_global.palette) {
    png_colorp colours = nullptr;
    int count = 0;
    png_get_PLTE(s.png, s.info, &colours, &count);
    png_global.pal.numcol = count;
    if (count > 256) fail("palette of png file " + path + " has more than 256 entries");
    for (int k = 0; k < count; ++k) {
      png_global.pal.r[k] = colours[k].red;
      png_global.pal.g[k] = colours[k].green;
      png_global.pal.b[k] = colours[k].blue;
    }
  }
  const std::size_t sample_bytes = png_global.grey || png_global.palette ? 1 : 3;
  // libpng keeps dimensions below 2^31; a row narrower than the samples we
  // copy would mean a colour type this reader does not know.
  const std::size_t row_bytes = std::size_t(width) * sample_bytes;
  if (width > INT32_MAX || height > INT32_MAX || png_get_rowbytes(s.png, s.info) < row_bytes)
    fail("error while decoding png file " + path);
  png_global.dx = int32_t(width);
  png_global.dy = int32_t(height);
  png_bytepp rows = png_get_rows(s.png, s.info);
  unsigned char* pixels = new_sample_buffer(row_bytes * height);
  for (png_uint_32 y = 0; y < height; ++y) std::memcpy(pixels + std::size_t(y) * row_bytes, rows[y], row_bytes);
  png_global.pixels = pixels;
}

SEXP png_read_rgb(SEXP filename) {
  BEGIN_CPP11
  const char* path = R_CHAR(cpp11::safe[Rf_asChar](filename));
  png_do_read(path);
  return image_value_from_record(png_global, filename);
  END_CPP11
}
