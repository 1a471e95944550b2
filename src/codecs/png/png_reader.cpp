// PNG reader: png_do_read decodes through libpng's high-level interface into
// png_global, png_read_rgb turns the record into an image value.
#include "core/interface.h"
#include "core/file_name.h"
#include "core/image_values.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include <sys/stat.h>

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

// Deflate expands at most 1032-fold, so a complete file holds at most that
// many bytes of filtered rows per byte of itself. A header declaring more is
// refused before libpng allocates every row: 68 bytes can otherwise declare
// 10^6 x 10^6 pixels. Reads the header chunk itself and rewinds to `start`.
bool declares_more_than_it_holds(std::FILE* in, long start, png_uint_32& width, png_uint_32& height) {
  unsigned char h[22];  // the signature's last 4 bytes, then IHDR's length, type, size, depth, colour type
  const bool got = std::fread(h, 1, sizeof h, in) == sizeof h;
  std::fseek(in, start, SEEK_SET);
  if (!got || std::memcmp(h + 8, "IHDR", 4) != 0) return false;  // libpng's to refuse
  auto be32 = [&](int at) { return png_uint_32(h[at]) << 24 | png_uint_32(h[at + 1]) << 16 | png_uint_32(h[at + 2]) << 8 | h[at + 3]; };
  width = be32(12);
  height = be32(16);
  // Sizes libpng refuses anyway are left to its own message.
  if (width == 0 || height == 0 || width > PNG_USER_WIDTH_MAX || height > PNG_USER_HEIGHT_MAX) return false;
  const int depth = h[20], colour = h[21];
  const int channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
  struct stat st;
  if (::fstat(fileno(in), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const double row_bytes = 1 + std::ceil(double(width) * channels * depth / 8);
  return double(height) * row_bytes > 1032.0 * double(st.st_size) + 1024;
}

}  // namespace

void png_do_read(const char* path_text) {
  const std::string path = path_text;
  InputFile in(std::fopen(path_text, "rb"));
  if (!in) fail("unable to open file " + path);
  png_byte signature[4];
  if (std::fread(signature, 1, 4, in.get()) != 4) fail("error reading file " + path);
  if (png_sig_cmp(signature, 0, 4) != 0) fail(path + " is not a valid png file");
  png_uint_32 declared_width = 0, declared_height = 0;
  if (declares_more_than_it_holds(in.get(), 4, declared_width, declared_height))
    fail("png file " + path + " declares " + std::to_string(declared_width) + " x " +
         std::to_string(declared_height) + " pixels, far more than the file can hold");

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
  QUORVEL_BEGIN
  png_do_read(file_name(filename).c_str());
  return image_value_from_record(png_global, filename);
  QUORVEL_END
}
