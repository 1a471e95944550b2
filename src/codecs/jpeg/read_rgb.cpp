// jpeg_read_rgb: a JPEG file as a greymap or rgbmap that also carries the
// file's tables and markers.
#include "codecs/jpeg/decode.h"
#include "codecs/jpeg/values.h"
#include "core/file_name.h"
#include "core/image_values.h"
#include "core/interface.h"
#include "core/matrix_frame.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace quorvel;
using namespace quorvel::jpeg;

namespace {

// Rows of decoded samples per batch. A batch goes into the matrices column
// by column, `batch_rows` doubles of each column at a time.
constexpr int batch_rows = 64;

// Where the matrices outgrow the caches, their lines are written with
// streaming stores: nothing would be read back from the cache,
// and the lines need not be fetched from memory before they are written.
constexpr std::size_t streaming_bytes = std::size_t(16) << 20;

// Small images: plain stores, the next columns' lines requested a few
// columns ahead (a column lies 8 x height bytes from the last, too far for
// the hardware to foresee).
constexpr int prefetch_columns = 8;

// A batch of decoded rows: `count` rows of `width` pixels of C samples,
// `stride` bytes apart, the first of them image row `first`.
struct Batch {
  const unsigned char* samples;
  std::size_t stride;
  int count;
  int first;
};

template <int C>
void rows_to_channels_cached(const Batch& batch, int width, int height, double* const* channels,
                             const double* scale) {
  const index_t ahead = index_t(prefetch_columns) * height;
  for (int j = 0; j < width; ++j) {
    const index_t column = index_t(j) * height + batch.first;
    if (j + prefetch_columns < width)
      for (int c = 0; c < C; ++c)
        for (int r = 0; r < batch.count; r += 8) __builtin_prefetch(channels[c] + column + ahead + r, 1);
    for (int c = 0; c < C; ++c) {
      double* out = channels[c] + column;
      const unsigned char* in = batch.samples + index_t(j) * C + c;
      for (int r = 0; r < batch.count; ++r) out[r] = scale[in[r * batch.stride]];
    }
  }
}

template <int C>
void rows_to_channels_streaming(const Batch& batch, int width, int height, double* const* channels,
                                const double* scale) {
#if defined(__SSE2__)
  const std::size_t stride = batch.stride;
  for (int j = 0; j < width; ++j) {
    const index_t column = index_t(j) * height + batch.first;
    for (int c = 0; c < C; ++c) {
      double* out = channels[c] + column;
      const unsigned char* in = batch.samples + index_t(j) * C + c;
      int r = 0;
      if ((reinterpret_cast<std::uintptr_t>(out) & 15) != 0 && batch.count > 0) {
        out[0] = scale[in[0]];
        r = 1;
      }
      for (; r + 1 < batch.count; r += 2)
        _mm_stream_pd(out + r, _mm_set_pd(scale[in[(r + 1) * stride]], scale[in[r * stride]]));
      for (; r < batch.count; ++r) out[r] = scale[in[r * stride]];
    }
  }
  _mm_sfence();
#else
  rows_to_channels_cached<C>(batch, width, height, channels, scale);
#endif
}

// A batch into the channel matrices (each `height` rows).
template <int C>
void rows_to_channels(const Batch& batch, int width, int height, double* const* channels) {
  double scale[256];
  for (int b = 0; b < 256; ++b) scale[b] = byte_to_unit(static_cast<unsigned char>(b));
  if (std::size_t(width) * std::size_t(height) * C * sizeof(double) >= streaming_bytes)
    rows_to_channels_streaming<C>(batch, width, height, channels, scale);
  else
    rows_to_channels_cached<C>(batch, width, height, channels, scale);
}

}  // namespace

namespace {

// Every row of the started decoder into the channel matrices, a batch at a
// time, with an interrupt check now and then (between libjpeg's calls, never
// inside them). The image is never held as bytes.
void decode_into(Decoder& decoder, const char* path, int width, int height, int C, double* const* out) {
  const std::size_t row_bytes = std::size_t(width) * std::size_t(C);
  std::vector<unsigned char> buffer(std::size_t(batch_rows) * row_bytes);
  unsigned char* rows[batch_rows];
  for (int r = 0; r < batch_rows; ++r) rows[r] = buffer.data() + std::size_t(r) * row_bytes;
  const int rows_per_check = std::max(batch_rows, (1 << 20) / std::max(width, 1) / batch_rows * batch_rows);
  // A first, shorter batch brings the later ones to whole cache lines of the
  // matrices (of every column when 8 divides the height), which streaming
  // stores write fastest.
  const int lead = int((64 - reinterpret_cast<std::uintptr_t>(out[0]) % 64) % 64 / sizeof(double));
  for (int done = 0, since_check = 0; done < height;) {
    const int want = done == 0 && lead > 0 ? lead : batch_rows;
    const int read = decoder.read_rows(rows, std::min(want, height - done));
    if (read == 0) fail(std::string("cannot read ") + path + ": the decoder stopped before the last row");
    const Batch batch{buffer.data(), row_bytes, read, done};
    if (C == 1) rows_to_channels<1>(batch, width, height, out);
    else rows_to_channels<3>(batch, width, height, out);
    done += read;
    if ((since_check += read) >= rows_per_check) {
      since_check = 0;
      cpp11::check_user_interrupt();
    }
  }
}

}  // namespace

SEXP jpeg_read_rgb(SEXP filename, SEXP fancy) {
  QUORVEL_BEGIN
  const std::string path_text = file_name(filename);
  const char* path = path_text.c_str();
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
  jpeg_global.pixels = nullptr;
  decode_into(decoder, path, width, height, C, out);
  decoder.finish();

  static const char* const channel_names[] = {"red", "green", "blue"};
  ResultList result;
  for (int c = 0; c < C; ++c) result.add(channels[std::size_t(c)], C == 1 ? "grey" : channel_names[c]);
  result.add(filename, "name");
  result.add_tables();
  result.add_markers();
  return result.classed(C == 1 ? "greymap" : "rgbmap");
  QUORVEL_END
}
