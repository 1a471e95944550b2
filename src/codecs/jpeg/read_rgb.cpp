// jpeg_read_rgb: a JPEG file as a greymap or rgbmap that also carries the
// file's tables and markers.
#include "codecs/jpeg/decode.h"
#include "codecs/jpeg/values.h"
#include "core/image_values.h"
#include "core/interface.h"
#include "core/matrix_frame.h"

#include <algorithm>
#include <vector>

using namespace quorvel;
using namespace quorvel::jpeg;

namespace {

// Rows of decoded samples per libjpeg call; 16 doubles of one column make
// two cache lines, so each batch is written into the matrices column by
// column, a few whole lines at a time.
constexpr int batch_rows = 16;

// Rows [first, first + count) of the image into the channel matrices (each
// `height` rows).
template <int C>
void rows_to_channels(unsigned char* const* rows, int count, int first, int width, int height,
                      double* const* channels) {
  double scale[256];
  for (int b = 0; b < 256; ++b) scale[b] = byte_to_unit(static_cast<unsigned char>(b));
  for (int j = 0; j < width; ++j) {
    const index_t column = index_t(j) * height + first;
    for (int c = 0; c < C; ++c) {
      double* out = channels[c] + column;
      for (int r = 0; r < count; ++r) out[r] = scale[rows[r][index_t(j) * C + c]];
    }
  }
}

}  // namespace

SEXP jpeg_read_rgb(SEXP filename, SEXP fancy) {
  BEGIN_CPP11
  const cpp11::sexp path_value = cpp11::safe[Rf_asChar](filename);
  const char* path = R_CHAR(path_value);
  const bool smooth = cpp11::safe[Rf_asLogical](fancy) != FALSE;
  Decoder decoder(path, read_markers | (smooth ? read_fancy : 0));
  decoder.start_pixels(smooth);
  const int width = jpeg_global.width, height = jpeg_global.height, C = decoder.channels();

  std::vector<cpp11::sexp> channels;
  double* out[3] = {};
  for (int c = 0; c < C; ++c) {
    channels.push_back(new_double_matrix(height, width));
    out[c] = REAL(channels.back());
  }
  // Rows go from a small batch buffer into the matrices; the image is never
  // held as bytes.
  jpeg_global.pixels = nullptr;
  std::vector<unsigned char> buffer(std::size_t(batch_rows) * std::size_t(width) * std::size_t(C));
  unsigned char* rows[batch_rows];
  for (int r = 0; r < batch_rows; ++r) rows[r] = buffer.data() + std::size_t(r) * std::size_t(width) * C;
  const int rows_per_check = std::max(batch_rows, (1 << 20) / std::max(width, 1) / batch_rows * batch_rows);
  for (int done = 0, since_check = 0; done < height;) {
    const int read = decoder.read_rows(rows, std::min(batch_rows, height - done));
    if (read == 0) fail(std::string("cannot read ") + path + ": the decoder stopped before the last row");
    if (C == 1) rows_to_channels<1>(rows, read, done, width, height, out);
    else rows_to_channels<3>(rows, read, done, width, height, out);
    done += read;
    if ((since_check += read) >= rows_per_check) {
      since_check = 0;
      cpp11::check_user_interrupt();
    }
  }
  decoder.finish();

  cpp11::sexp tables = tables_value();
  std::vector<SEXP> elements(channels.begin(), channels.end());
  std::vector<const char*> names;
  if (C == 1) names = {"grey"};
  else names = {"red", "green", "blue"};
  elements.push_back(filename);
  names.push_back("name");
  elements.push_back(tables);
  names.push_back("tables");
  cpp11::sexp markers;
  if (jpeg_global.marker_count > 0) {
    markers = markers_value();
    elements.push_back(markers);
    names.push_back("marker");
  }
  return classed_list(elements, names, C == 1 ? "greymap" : "rgbmap");
  END_CPP11
}
