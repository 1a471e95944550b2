// PNG writer: makePNGglobal converts an image value into png_global,
// writePNGglobal encodes the record as an 8-bit grey, RGB or palette PNG.
#include "codecs/png/png_compression.h"
#include "core/file_name.h"
#include "core/interface.h"
#include "core/interrupt.h"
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

int compression_level = png_default_compression;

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

// The steps that call libpng. libpng reports errors by longjmp to the setjmp
// of the step it was called from, so these frames hold no object with a
// destructor. Each returns false when libpng refused the image.
__attribute__((noinline)) bool begin_image(WriteStructs* s, std::FILE* out) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_init_io(s->png, out);
  const raster_record& g = png_global;
  const int colour = g.palette ? PNG_COLOR_TYPE_PALETTE : g.grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB;
  png_set_IHDR(s->png, s->info, png_uint_32(g.dx), png_uint_32(g.dy), 8, colour, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(s->png, compression_level);
  if (g.palette) {
    s->palette = static_cast<png_colorp>(png_malloc(s->png, 256 * sizeof(png_color)));
    const int count = std::clamp(g.pal.numcol, 0, 256);
    for (int k = 0; k < count; ++k) {
      s->palette[k].red = low_byte(g.pal.r[k]);
      s->palette[k].green = low_byte(g.pal.g[k]);
      s->palette[k].blue = low_byte(g.pal.b[k]);
    }
    png_set_PLTE(s->png, s->info, s->palette, g.pal.numcol);
  }
  png_write_info(s->png, s->info);
  return true;
}

__attribute__((noinline)) bool write_rows(WriteStructs* s, png_bytepp rows, png_uint_32 count) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_write_rows(s->png, rows, count);
  return true;
}

__attribute__((noinline)) bool end_image(WriteStructs* s) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_write_end(s->png, s->info);
  return true;
}

// The whole image, with a look for Ctrl-C after every megabyte or so of rows
// (what png_write_image does, in batches). An interrupt leaves as a C++
// exception from between libpng's calls, so the structs and the temporary
// file go with their holders.
bool encode(WriteStructs* s, std::FILE* out, png_bytepp rows, std::size_t row_bytes) {
  if (!begin_image(s, out)) return false;
  const std::size_t height = std::size_t(std::max(png_global.dy, 0));
  const std::size_t batch = std::max<std::size_t>(1, (std::size_t(1) << 20) / std::max<std::size_t>(row_bytes, 1));
  for (std::size_t r = 0; r < height; r += batch) {
    if (!write_rows(s, rows + r, png_uint_32(std::min(batch, height - r)))) return false;
    poll_interrupt();
  }
  return end_image(s);
}

}  // namespace

int quorvel::png_compression() { return compression_level; }

void quorvel::set_png_compression(int level) { compression_level = level; }

int writePNGglobal(const char* path, SEXP overwrite) {
  check_overwrite(path, overwrite);
  last_failure.clear();
  OutputFile out(path, overwrite_permitted(overwrite));
  std::FILE* stream = out.open();
  if (stream == nullptr) {
    last_failure = write_failure(path);
    Rprintf("fopen failed! \n");
    return 1;
  }
  const raster_record& g = png_global;
  const std::size_t row_bytes = std::size_t(std::max(g.dx, 0)) * (g.grey || g.palette ? 1 : 3);
  std::vector<png_bytep> rows(std::size_t(std::max(g.dy, 0)));
  for (std::size_t r = 0; r < rows.size(); ++r) rows[r] = g.pixels + r * row_bytes;
  {
    WriteStructs s;
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (s.png != nullptr) s.info = png_create_info_struct(s.png);
    if (s.info == nullptr) {
      last_failure = "cannot write " + std::string(path) + ": libpng could not create its write structures";
      return 1;
    }
    if (!encode(&s, stream, rows.data(), row_bytes)) {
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

// pixels[(i·W + j)·count + c] = byte(channels[c](i, j)) for every element,
// all channels of a pixel together.
template <int count, class Byte>
void interleave(const MatrixView* channels, unsigned char* pixels, Byte&& byte) {
  const int H = channels[0].nrow, W = channels[0].ncol;
  const std::size_t row = std::size_t(W) * count;
  const int rows = band_rows(H, row);
  for (int begin = 0; begin < H; begin += rows) {
    const int end = std::min(H, begin + rows);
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
      for (int k = 0; k < palette.colours; ++k) levels[c][k] = unit_to_level(palette.level[c][k]);
    const IndexMap map = index_map(image);
    // An empty palette is libpng's to refuse.
    if (palette.colours > 0) check_indices(map, palette.colours, "this palette takes");
    const int nrow = map.nrow, ncol = map.ncol;
    out.palette = 1;
    out.colours = palette.colours;
    out.dx = ncol;
    out.dy = nrow;
    out.pixels.resize(std::size_t(nrow) * std::size_t(ncol));
    const int* m = map.data;
    const int rows = band_rows(nrow, std::size_t(ncol));
    for (int begin = 0; begin < nrow; begin += rows) {
      const int end = std::min(nrow, begin + rows);
      for (int j = 0; j < ncol; ++j)
        for (int i = begin; i < end; ++i)
          out.pixels[std::size_t(i) * std::size_t(ncol) + std::size_t(j)] = file_index(m[i + index_t(j) * nrow]);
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
  const std::string path = file_name(filename);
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
