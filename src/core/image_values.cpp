/*
 * Turns a decoded raster_record into a classed R list, and checks the lists that go the other way
 * before a writer reads them. Outward, image_value_from_record picks the class from the record's
 * flags and rewrites row-by-row samples as column-major matrices, tile by tile. Inward,
 * image_channel, palette_levels and index_map fetch their elements through require_element, test
 * type and shape, and return pointers into R's own storage, so the image must stay protected while
 * those views are in use. Bad input leaves through fail.
 */
#include "core/image_values.h"

#include "core/blocks.h"
#include "core/matrix_frame.h"
#include "core/output_file.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>

raster_record bmp_global;
raster_record png_global;

SEXP getListElement(SEXP list, const char* name) {
  if (TYPEOF(list) != VECSXP) return nullptr;  // only a list has elements
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(names) != STRSXP) return nullptr;
  // The shorter of the two lengths bounds the loop, so neither vector is read past its end.
  const R_xlen_t n = std::min(Rf_xlength(names), Rf_xlength(list));
  for (R_xlen_t i = 0; i < n; ++i)
    if (std::strcmp(R_CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
  return nullptr;
}

void check_overwrite(const char* path, SEXP overwrite) {
  // The && means that overwrite is converted only when the name is already taken.
  if (quorvel::name_exists(path) && !quorvel::overwrite_permitted(overwrite))
    quorvel::fail(quorvel::already_exists(path));
}

namespace quorvel {

namespace {

// A list of `elements` named `names`, with a one-entry class attribute.
cpp11::sexp classed_list(std::initializer_list<SEXP> elements, std::initializer_list<const char*> names,
                         const char* class_name) {
  // Held in a cpp11::sexp because the attribute strings below are allocated while the list is
  // still reachable from nowhere else.
  cpp11::sexp out = new_list(elements);
  Rf_setAttrib(out, R_NamesSymbol, new_strings(names));
  Rf_setAttrib(out, R_ClassSymbol, new_strings({class_name}));
  return out;
}

// Calls f(i0, i1, j) for runs of rows i0..i1-1 of column j that cover an
// H x W matrix in tiles of 512 rows and 8 columns: every column is written in
// runs of 4 KiB, and the 512 record rows of a tile stay in cache for the
// next. Row by row, each element would land on a page of its own column
// (3-5x slower on a 4000 x 3000 image).
template <class F>
void for_each_tile_column(int H, int W, F&& f) {
  constexpr int tile_rows = 512, tile_cols = 8;
  // A 1000 x 20 matrix gives rows 0..511, then 512..999, each over columns 0..7, 8..15 and 16..19.
  // A zero dimension gives no calls.
  for_each_block(H, tile_rows, [&](int i0, int rows) {
    for_each_block(W, tile_cols, [&](int j0, int cols) {
      for (int j = j0; j < j0 + cols; ++j) f(i0, i0 + rows, j);
    });
  });
}

// The channel matrices of a record with `count` (1 or 3) bytes per pixel:
// element (row i, column j) of channel c is byte count·(i·W + j) + c. All
// channels are filled in one pass over the samples.
template <int count>
std::array<cpp11::sexp, count> channels_from_bytes(const raster_record& record) {
  const int W = record.dx, H = record.dy;
  std::array<cpp11::sexp, count> out;
  // With one channel, green and blue stay null; the count == 3 branch below is then not compiled
  // in.
  double* v[3] = {nullptr, nullptr, nullptr};
  for (int c = 0; c < count; ++c) {
    out[c] = new_double_matrix(H, W);
    v[c] = REAL(out[c]);
  }
  // The 256 possible levels are divided once here, so a sample costs a lookup: byte 51 gives 0.2.
  double scale[256];
  for (int b = 0; b < 256; ++b) scale[b] = byte_to_unit(static_cast<unsigned char>(b));
  const index_t row = index_t(W) * count;
  for_each_tile_column(H, W, [&, red = v[0], green = v[1], blue = v[2]](int i0, int i1, int j) {
    // With W = 4 and three channels a row is 12 bytes, so row 2, column 1 starts at byte 2·12 +
    // 1·3 = 27. Adding row then moves down one pixel in the same column.
    const unsigned char* p = record.pixels + index_t(i0) * row + index_t(j) * count;
    const index_t column = index_t(j) * H;
    for (int i = i0; i < i1; ++i, p += row) {
      red[column + i] = scale[p[0]];
      if constexpr (count == 3) {
        green[column + i] = scale[p[1]];
        blue[column + i] = scale[p[2]];
      }
    }
  });
  return out;
}

// The caller keeps count within 0..256, the size of the table arrays.
cpp11::sexp palette_channel(const int32_t* entries, int count) {
  cpp11::sexp out = cpp11::safe[Rf_allocVector](REALSXP, R_xlen_t(count));
  for (int i = 0; i < count; ++i) REAL(out)[i] = entries[i] / 255.0;
  return out;
}

}  // namespace

unsigned char* new_sample_buffer(std::size_t bytes) {
  // At least one byte is requested, because R_alloc returns NULL for a size of zero. The memory is
  // not cleared.
  auto* buffer = reinterpret_cast<unsigned char*>(cpp11::safe[R_alloc](std::max<std::size_t>(bytes, 1), 1));
  // Fresh small pages cost a fault each: 10-15% of reading a 4000 x 3000 PNG.
  advise_huge_pages(buffer, bytes);
  return buffer;
}

bool overwrite_permitted(SEXP overwrite) { return cpp11::safe[Rf_asLogical](overwrite) != FALSE; }

int band_rows(int height, std::size_t row_bytes) {
  // 12 MiB is 12582912 bytes: rows of 30000 bytes give 419, while rows of 12000 give 1048, cut to
  // 1024 below. The max avoids dividing by zero.
  const std::size_t by_size = (std::size_t(12) << 20) / std::max<std::size_t>(row_bytes, 1);
  // Clamping height to at least 1 keeps the upper bound from falling below the lower one, which
  // std::clamp requires. The result is therefore 1 even for height 0.
  return int(std::clamp<std::size_t>(by_size, 1, std::size_t(std::clamp(height, 1, 1024))));
}

void check_indices(const IndexMap& map, int most, const char* why) {
  const index_t n = index_t(map.nrow) * map.ncol;
  for (index_t k = 0; k < n; ++k) {
    const int v = map.data[k];
    // NA_INTEGER is the smallest int, so it fails this range test without one of its own.
    if (v >= 1 && v <= most) continue;
    // k runs down the columns: with 3 rows, k = 7 is reported as map[2, 3].
    fail("map[" + std::to_string(k % map.nrow + 1) + ", " + std::to_string(k / map.nrow + 1) + "] is " +
         (v == NA_INTEGER ? std::string("NA") : std::to_string(v)) + "; " + why + " indices 1.." +
         std::to_string(most));
  }
}

cpp11::sexp image_value_from_record(const raster_record& record, SEXP filename) {
  const int W = record.dx, H = record.dy;
  if (record.palette) {
    cpp11::sexp map = new_matrix(INTSXP, H, W);
    int* m = INTEGER(map);
    for_each_tile_column(H, W, [&](int i0, int i1, int j) {
      // File indices count from 0 and R's from 1, so byte 0 becomes 1 and byte 255 becomes 256.
      for (int i = i0; i < i1; ++i) m[i + index_t(j) * H] = record.pixels[index_t(i) * W + j] + 1;
    });
    // A negative numcol gives an empty palette, and one above 256 is cut to the entries the table
    // holds.
    const int count = std::min<int32_t>(std::max<int32_t>(record.pal.numcol, 0), 256);
    cpp11::sexp red = palette_channel(record.pal.r, count);
    cpp11::sexp green = palette_channel(record.pal.g, count);
    cpp11::sexp blue = palette_channel(record.pal.b, count);
    cpp11::sexp palette = new_list({red, green, blue});
    Rf_setAttrib(palette, R_NamesSymbol, new_strings({"red", "green", "blue"}));
    return classed_list({map, palette, filename}, {"map", "palette", "name"}, "indexmap");
  }
  if (record.grey) {
    // The binding keeps the channel array, and so its protection, alive until the list has been
    // built.
    const auto [grey] = channels_from_bytes<1>(record);
    return classed_list({grey, filename}, {"grey", "name"}, "greymap");
  }
  const auto [red, green, blue] = channels_from_bytes<3>(record);
  return classed_list({red, green, blue, filename}, {"red", "green", "blue", "name"}, "rgbmap");
}

SEXP require_element(SEXP list, const char* name, const char* owner) {
  SEXP e = getListElement(list, name);
  if (e == nullptr) fail(std::string(owner) + " lacks element " + name);
  return e;
}

MatrixView image_channel(SEXP image, const char* name) {
  SEXP m = require_element(image, name, "image");
  // An integer matrix is refused rather than converted, since REAL needs double storage.
  if (!Rf_isMatrix(m) || TYPEOF(m) != REALSXP) fail(std::string(name) + " must be a numeric (double) matrix");
  const auto [nrow, ncol] = matrix_dims(m);
  return {REAL(m), nrow, ncol};
}

RgbChannels rgb_channels(SEXP image) {
  // Braces evaluate left to right, so a missing red is reported before green or blue.
  const RgbChannels rgb{image_channel(image, "red"), image_channel(image, "green"), image_channel(image, "blue")};
  for (const MatrixView& m : {rgb.green, rgb.blue})
    if (m.nrow != rgb.red.nrow || m.ncol != rgb.red.ncol) fail("red, green and blue must have the same dimensions");
  return rgb;
}

PaletteLevels palette_levels(SEXP image) {
  SEXP palette = require_element(image, "palette", "image");
  // Tested first because require_element would report a non-list as lacking red.
  if (TYPEOF(palette) != VECSXP) fail("palette must be a list of red, green and blue");
  const char* names[] = {"red", "green", "blue"};
  SEXP vectors[3];
  for (int c = 0; c < 3; ++c) {
    vectors[c] = require_element(palette, names[c], "palette");
    if (TYPEOF(vectors[c]) != REALSXP) fail(std::string("palette ") + names[c] + " must be a numeric (double) vector");
  }
  const R_xlen_t colours = Rf_xlength(vectors[0]);
  if (Rf_xlength(vectors[1]) != colours || Rf_xlength(vectors[2]) != colours)
    fail("palette vectors red, green and blue must have the same length");
  // This bound also makes the narrowing to int below exact.
  if (colours > 256) fail("palette has more than 256 entries");
  return {{REAL(vectors[0]), REAL(vectors[1]), REAL(vectors[2])}, int(colours)};
}

IndexMap index_map(SEXP image) {
  SEXP map = require_element(image, "map", "image");
  // Only the storage type and shape are tested here; the range of the values is left to
  // check_indices.
  if (!Rf_isMatrix(map) || TYPEOF(map) != INTSXP) fail("map must be an integer matrix");
  const auto [nrow, ncol] = matrix_dims(map);
  return {INTEGER(map), nrow, ncol};
}

}  // namespace quorvel
