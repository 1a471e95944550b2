// PNG writer: makePNGglobal converts an image value into png_global,
// writePNGglobal encodes the record as an 8-bit grey, RGB or palette PNG.
#include "core/interface.h"
#include "core/image_values.h"
#include "core/matrix_frame.h"
#include "core/output_file.h"

#include <R_ext/Print.h>
#include <png.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace quorvel;

namespace {

// Why the last writePNGglobal returned 1, for makePNGglobal's error.
std::string last_failure;

struct WriteStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_colorp palette = nullptr;  // from png_malloc, released before the structs
  WriteStructs() = default;
  WriteStructs(const WriteStructs&) = delete;
  WriteStructs& operator=(const WriteStructs&) = delete;
  ~WriteStructs() {
    if (png == nullptr) return;
    if (palette != nullptr) png_free(png, palette);
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  }
};

// libpng reports errors by longjmp to here, so this frame holds no object
// with a destructor. False when libpng refused the image.
__attribute__((noinline)) bool encode(WriteStructs* s, std::FILE* out, png_bytepp rows) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_init_io(s->png, out);
  const raster_record& g = png_global;
  const int colour = g.palette ? PNG_COLOR_TYPE_PALETTE : g.grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB;
  png_set_IHDR(s->png, s->info, png_uint_32(g.dx), png_uint_32(g.dy), 8, colour, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (g.palette) {
    s->palette = static_cast<png_colorp>(png_malloc(s->png, 256 * sizeof(png_color)));
    const int count = std::clamp(g.pal.numcol, 0, 256);
    for (int k = 0; k < count; ++k) {
      s->palette[k].red = static_cast<png_byte>(g.pal.r[k] & 0xFF);
      s->palette[k].green = static_cast<png_byte>(g.pal.g[k] & 0xFF);
      s->palette[k].blue = static_cast<png_byte>(g.pal.b[k] & 0xFF);
    }
    png_set_PLTE(s->png, s->info, s->palette, g.pal.numcol);
  }
  png_write_info(s->png, s->info);
  png_write_image(s->png, rows);
  png_write_end(s->png, s->info);
  return true;
}

}  // namespace

int writePNGglobal(const char* path, SEXP overwrite) {
  check_overwrite(path, overwrite);
  last_failure.clear();
  OutputFile out(path);
  std::FILE* stream = out.open();
  if (stream == nullptr) {
    last_failure = write_failure(path);
    Rprintf("fopen failed! \n");
    return 1;
  }
  const raster_record& g = png_global;
  const std::size_t sample_bytes = g.grey || g.palette ? 1 : 3;
  std::vector<png_bytep> rows(std::size_t(std::max(g.dy, 0)));
  for (std::size_t r = 0; r < rows.size(); ++r) rows[r] = g.pixels + r * std::size_t(std::max(g.dx, 0)) * sample_bytes;
  {
    WriteStructs s;
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (s.png != nullptr) s.info = png_create_info_struct(s.png);
    if (s.info == nullptr) {
      last_failure = "cannot write " + std::string(path) + ": libpng could not create its write structures";
      return 1;
    }
    if (!encode(&s, stream, rows.data())) {
      // A refused write (a full disk) says why; otherwise libpng refused the image.
      last_failure = std::ferror(stream) ? write_failure(path)
                                         : "cannot write " + std::string(path) + ": libpng could not encode the image";
      return 1;
    }
  }
  if (!out.commit()) {
    last_failure = write_failure(path);
    return 1;
  }
  return 0;
}

void debugprintpngglobal() {
  const raster_record& g = png_global;
  Rprintf("png_global.dx: %i \n", g.dx);
  Rprintf("png_global.dy: %i \n", g.dy);
  Rprintf("png_global.grey: %i\n", g.grey);
  Rprintf("png_global.palette: %i\n", g.palette);
  Rprintf("png_global.pal.numcol: %i \n", g.pal.numcol);
  Rprintf("png_global.pal.r[0] %i \n", g.pal.r[0]);
  Rprintf("png_global.pal.g[0] %i \n", g.pal.g[0]);
  Rprintf("png_global.pal.b[0] %i \n", g.pal.b[0]);
}

namespace {

// The int32 to which v·255 + 0.5 truncates; 0 where that is undefined (NaN,
// outside the int32 range), matching the byte rounding of the samples.
int32_t palette_level(double v) {
  const double scaled = v * 255.0 + 0.5;
  if (!(scaled > -2147483649.0 && scaled < 2147483648.0)) return 0;
  return static_cast<int32_t>(scaled);
}

// Rows are converted in bands of 1024: a band's rows of one column lie next
// to each other in R's column-major storage, and reading a few pages of a
// column at a time lets the prefetcher stream them.
constexpr int band_rows = 1024;

// pixels[(i·W + j)·count + c] = byte(channels[c](i, j)) for every element,
// all channels of a pixel together.
template <int count, class Byte>
void interleave(const MatrixView* channels, unsigned char* pixels, Byte&& byte) {
  const int H = channels[0].nrow, W = channels[0].ncol;
  const std::size_t row = std::size_t(W) * count;
  for (int begin = 0; begin < H; begin += band_rows) {
    const int end = std::min(H, begin + band_rows);
    for (int j = 0; j < W; ++j) {
      const double* column[count];
      for (int c = 0; c < count; ++c) column[c] = channels[c].data + index_t(j) * H;
      unsigned char* out = pixels + std::size_t(j) * count;
      for (int i = begin; i < end; ++i)
        for (int c = 0; c < count; ++c) out[std::size_t(i) * row + std::size_t(c)] = byte(column[c][i]);
    }
  }
}

struct Converted {
  std::vector<unsigned char> pixels;
  int grey = 0, palette = 0, dx = 0, dy = 0, colours = 0;
  int32_t r[256], g[256], b[256];
};

// Everything is checked and converted before png_global changes.
Converted convert(SEXP image) {
  SEXP classes = Rf_getAttrib(image, R_ClassSymbol);
  const std::string kind =
      TYPEOF(classes) == STRSXP && Rf_xlength(classes) > 0 ? R_CHAR(STRING_ELT(classes, 0)) : "";
  Converted out;
  if (kind == "greymap") {
    const MatrixView grey = image_channel(image, "grey");
    out.grey = 1;
    out.dx = grey.ncol;
    out.dy = grey.nrow;
    out.pixels.resize(std::size_t(grey.size()));
    interleave<1>(&grey, out.pixels.data(), [](double v) { return unit_to_byte(v); });
  } else if (kind == "rgbmap") {
    const RgbChannels channels = rgb_channels(image);
    const MatrixView rgb[3] = {channels.red, channels.green, channels.blue};
    out.dx = rgb[0].ncol;
    out.dy = rgb[0].nrow;
    out.pixels.resize(std::size_t(rgb[0].size()) * 3);
    interleave<3>(rgb, out.pixels.data(), [](double v) { return unit_to_byte(v); });
  } else if (kind == "indexmap") {
    const PaletteLevels palette = palette_levels(image);
    int32_t* levels[] = {out.r, out.g, out.b};
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < palette.colours; ++k) levels[c][k] = palette_level(palette.level[c][k]);
    const IndexMap map = index_map(image);
    const int nrow = map.nrow, ncol = map.ncol;
    out.palette = 1;
    out.colours = palette.colours;
    out.dx = ncol;
    out.dy = nrow;
    out.pixels.resize(std::size_t(nrow) * std::size_t(ncol));
    // The low 8 bits of map - 1, in unsigned arithmetic so that NA wraps too.
    const int* m = map.data;
    for (int begin = 0; begin < nrow; begin += band_rows) {
      const int end = std::min(nrow, begin + band_rows);
      for (int j = 0; j < ncol; ++j)
        for (int i = begin; i < end; ++i)
          out.pixels[std::size_t(i) * std::size_t(ncol) + std::size_t(j)] =
              static_cast<unsigned char>(uint32_t(m[i + index_t(j) * nrow]) - 1u);
    }
  } else {
    fail("image must be a greymap, rgbmap or indexmap");
  }
  return out;
}

// png_global's samples belong to the call: the pointer is cleared on every way out.
struct PixelsLoan {
  explicit PixelsLoan(unsigned char* p) { png_global.pixels = p; }
  ~PixelsLoan() { png_global.pixels = nullptr; }
};

}  // namespace

SEXP makePNGglobal(SEXP image, SEXP filename, SEXP overwrite) {
  QUORVEL_BEGIN
  const std::string path = R_CHAR(cpp11::safe[Rf_asChar](filename));
  Converted c = convert(image);
  png_global.grey = c.grey;
  png_global.palette = c.palette;
  png_global.dx = c.dx;
  png_global.dy = c.dy;
  if (c.palette) {
    png_global.pal.numcol = c.colours;
    std::copy(c.r, c.r + c.colours, png_global.pal.r);
    std::copy(c.g, c.g + c.colours, png_global.pal.g);
    std::copy(c.b, c.b + c.colours, png_global.pal.b);
  }
  PixelsLoan loan(c.pixels.data());
  // A write that fails after the overwrite check is an error, not a return
  // that looks like success; nothing of the file is left behind.
  if (writePNGglobal(path.c_str(), overwrite) != 0) fail(last_failure);
  return image;
  QUORVEL_END
}
