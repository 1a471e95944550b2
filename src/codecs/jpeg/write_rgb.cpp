// jpeg_write_rgb_dct: a greymap or rgbmap compressed to a JPEG file, at a
// quality or with the tables the image value carries.
#include "codecs/jpeg/encode.h"
#include "codecs/jpeg/values.h"
#include "core/file_name.h"
#include "core/image_values.h"
#include "core/interface.h"
#include "core/matrix_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using namespace quorvel;
using namespace quorvel::jpeg;

namespace {

// Rows converted and handed to libjpeg at a time. The channels are read 32
// doubles (four cache lines) per column; the next column's lines lie 8 x
// height bytes on, too far for the hardware to foresee, so they are
// requested a few columns ahead.
constexpr int batch_rows = 32;
constexpr int prefetch_columns = 8;

// The low 8 bits of the integer part of v × 255: no clamping, so 1.1 gives
// 24. NaN, and products outside the int32 range, give 0.
inline JSAMPLE sample_byte(double v) { return low_byte(truncated_int32(v * 255.0)); }

struct Image {
  const double* channel[3];
  int channels;
  int height;
  int width;
};

// Rows [first, first + count) into interleaved sample rows, `stride` bytes
// apart from `samples` on.
template <int C>
void channels_to_rows(const Image& image, int first, int count, JSAMPLE* samples, std::size_t stride) {
  const index_t ahead = index_t(prefetch_columns) * image.height;
  for (int j = 0; j < image.width; ++j) {
    const index_t column = index_t(j) * image.height + first;
    if (j + prefetch_columns < image.width)
      for (int c = 0; c < C; ++c)
        for (int r = 0; r < count; r += 8) __builtin_prefetch(image.channel[c] + column + ahead + r);
    for (int c = 0; c < C; ++c) {
      const double* in = image.channel[c] + column;
      JSAMPLE* out = samples + index_t(j) * C + c;
      for (int r = 0; r < count; ++r) out[r * stride] = sample_byte(in[r]);
    }
  }
}

const double* double_matrix(SEXP x, const char* what, int* nrow, int* ncol) {
  if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x)) fail(std::string(what) + " must be a numeric (double) matrix");
  const std::pair<int, int> dims = quorvel::matrix_dims(x);
  *nrow = dims.first;
  *ncol = dims.second;
  return REAL(x);
}

// ---- the guarded steps ------------------------------------------------------

struct Setup {
  j_compress_ptr cinfo;
  const Image* image;
  int quality;  // -1: the tables below
  unsigned int tables[2][64];
  int table_count;
  int dct;  // -1: the library's default
  const Comment* comments;
  std::size_t comment_count;
};

void start(Setup& s) {
  j_compress_ptr cinfo = s.cinfo;
  cinfo->image_width = JDIMENSION(s.image->width);
  cinfo->image_height = JDIMENSION(s.image->height);
  cinfo->input_components = s.image->channels;
  cinfo->in_color_space = s.image->channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(cinfo);
  if (s.quality >= 0) {
    jpeg_set_quality(cinfo, s.quality, FALSE);
  } else {
    for (int t = 0; t < s.table_count; ++t) jpeg_add_quant_table(cinfo, t, s.tables[t], 100, FALSE);
  }
  if (s.dct >= 0) cinfo->dct_method = J_DCT_METHOD(s.dct);
  jpeg_start_compress(cinfo, TRUE);
  for (std::size_t i = 0; i < s.comment_count; ++i)
    jpeg_write_marker(cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(s.comments[i].text),
                      static_cast<unsigned int>(s.comments[i].length));
}

struct RowsStep {
  j_compress_ptr cinfo;
  JSAMPARRAY rows;
  int count;
};

void write_rows(RowsStep& s) {
  for (int written = 0; written < s.count;)
    written += int(jpeg_write_scanlines(s.cinfo, s.rows + written, JDIMENSION(s.count - written)));
}

void finish(jpeg_compress_struct& cinfo) { jpeg_finish_compress(&cinfo); }

// ---- the arguments, in the documented order of their checks --------------

// Quality given: trunc(100 x quality), 0..100. Otherwise the map's first
// `needed` tables, by position, into libjpeg's natural order.
void read_quantisation(SEXP map, SEXP quality, int needed, Setup& setup) {
  setup.table_count = needed;
  if (!Rf_isNull(quality)) {
    const cpp11::sexp q = cpp11::safe[Rf_coerceVector](quality, REALSXP);
    const double scaled = Rf_xlength(q) > 0 ? std::trunc(100.0 * REAL(q)[0]) : NAN;
    if (!(scaled >= 0 && scaled <= 100)) fail("parameter quality is expected in the interval [0,1]");
    setup.quality = int(scaled);
    return;
  }
  setup.quality = -1;
  SEXP tables = getListElement(map, "tables");
  if (tables == nullptr) fail("no quantization tables provided. set quality parameter to create tables.");
  if (TYPEOF(tables) != VECSXP || Rf_xlength(tables) < needed)
    fail(needed == 1 ? "map$tables must be a list holding a quantization table"
                     : "map$tables must be a list holding two quantization tables");
  for (int t = 0; t < needed; ++t) {
    const std::string what = "map$tables[[" + std::to_string(t + 1) + "]]";
    const cpp11::sexp table = cpp11::safe[Rf_coerceVector](VECTOR_ELT(tables, t), INTSXP);
    if (Rf_xlength(table) < 64) fail(what + " must hold the 64 values of an 8 x 8 table");
    for (int u = 0; u < 8; ++u)
      for (int v = 0; v < 8; ++v) setup.tables[t][8 * u + v] = quantiser(INTEGER(table)[u + 8 * v], t + 1, u, v);
  }
}

Image read_image(SEXP map, bool grey) {
  Image image{};
  image.channels = grey ? 1 : 3;
  if (grey) {
    SEXP g = getListElement(map, "grey");
    if (g == nullptr) fail("map$grey not found or not coercable to numeric");
    image.channel[0] = double_matrix(g, "map$grey", &image.height, &image.width);
    return image;
  }
  SEXP red = getListElement(map, "red"), green = getListElement(map, "green"), blue = getListElement(map, "blue");
  if (red == nullptr || green == nullptr || blue == nullptr)
    fail("at least one component is missing or can't be coerced to numeric");
  image.channel[0] = double_matrix(red, "map$red", &image.height, &image.width);
  int nrow = 0, ncol = 0;
  image.channel[1] = double_matrix(green, "map$green", &nrow, &ncol);
  if (nrow != image.height || ncol != image.width) fail("map$green must have the dimensions of map$red");
  image.channel[2] = double_matrix(blue, "map$blue", &nrow, &ncol);
  if (nrow != image.height || ncol != image.width) fail("map$blue must have the dimensions of map$red");
  return image;
}

// Codes 1, 2, 3; anything else (NULL, NA, no element) keeps the default: -1.
int dct_method(SEXP dct) {
  if (Rf_isNull(dct)) return -1;
  const cpp11::sexp code = cpp11::safe[Rf_coerceVector](dct, INTSXP);
  const int c = Rf_xlength(code) > 0 ? INTEGER(code)[0] : NA_INTEGER;
  return c == 1 ? JDCT_ISLOW : c == 2 ? JDCT_IFAST : c == 3 ? JDCT_FLOAT : -1;
}

// The rows, converted a batch at a time, with an interrupt check now and then
// (between libjpeg's calls, never inside them).
void write_image(Encoder& encoder, const Image& image) {
  const std::size_t row_bytes = std::size_t(std::max(image.width, 0)) * std::size_t(image.channels);
  std::vector<JSAMPLE> buffer(std::size_t(batch_rows) * row_bytes);
  JSAMPLE* rows[batch_rows];
  for (int r = 0; r < batch_rows; ++r) rows[r] = buffer.data() + std::size_t(r) * row_bytes;
  const int rows_per_check = std::max(batch_rows, (1 << 20) / std::max(image.width, 1) / batch_rows * batch_rows);
  for (int done = 0, since_check = 0; done < image.height;) {
    const int count = std::min(batch_rows, image.height - done);
    if (image.channels == 1) channels_to_rows<1>(image, done, count, buffer.data(), row_bytes);
    else channels_to_rows<3>(image, done, count, buffer.data(), row_bytes);
    RowsStep step{encoder.cinfo(), rows, count};
    encoder.run(write_rows, step);
    done += count;
    if ((since_check += count) >= rows_per_check) {
      since_check = 0;
      cpp11::check_user_interrupt();
    }
  }
}

}  // namespace

SEXP jpeg_write_rgb_dct(SEXP map, SEXP filename, SEXP quality, SEXP overwrite, SEXP dct, SEXP grey) {
  QUORVEL_BEGIN
  if (Rf_isNull(map)) fail("rgbmap or greymap required");
  if (Rf_isNull(filename)) fail("filename required");
  const std::string path_text = file_name(filename);
  const char* path = path_text.c_str();
  const bool is_grey = cpp11::safe[Rf_asLogical](grey) != FALSE;
  Setup setup{};
  read_quantisation(map, quality, is_grey ? 1 : 2, setup);
  const Image image = read_image(map, is_grey);
  const std::vector<Comment> comments = comments_of(map);
  setup.dct = dct_method(dct);

  check_overwrite(path, overwrite);
  Encoder encoder(path, std::string("unable to create file ") + path, overwrite_permitted(overwrite));
  setup.cinfo = encoder.cinfo();
  setup.image = &image;
  setup.comments = comments.data();
  setup.comment_count = comments.size();
  encoder.run(start, setup);
  write_image(encoder, image);
  encoder.run(finish, *encoder.cinfo());
  encoder.commit();
  return filename;
  QUORVEL_END
}
