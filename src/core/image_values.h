// Image values shared by the codecs: the decoded-image record, the sample
// scale, and the list and file guards used by the writers.
#pragma once

#include "core/matrix_view.h"
#include "core/r_boundary.h"

#include <cstddef>
#include <cstdint>

extern "C" {

typedef struct {
  int32_t numcol;  // entries in use, at most 256
  int32_t r[256];
  int32_t g[256];
  int32_t b[256];
} palette_table;

// A decoded image on its way between a file and an R image value. The field
// order is part of the exported interface.
typedef struct {
  unsigned char* pixels;  // rows from the top, no gaps; 1 byte/pixel when grey or palette, else RGB
  int32_t dx;             // width
  int32_t dy;             // height
  int32_t grey;           // flag: one grey channel
  int32_t palette;        // flag: samples are palette indices
  palette_table pal;
} raster_record;

QUORVEL_DATA raster_record bmp_global;
QUORVEL_DATA raster_record png_global;

// Element of `list` named `name` (first match, exact bytes), or a null
// pointer (not R_NilValue) when there is none or `list` is no list.
QUORVEL_EXPORT SEXP getListElement(SEXP list, const char* name);

// Refuses to replace an existing file name (a link to nothing and a file we
// may not read included) unless `overwrite` converts to anything but FALSE
// (NA counts as permission).
QUORVEL_EXPORT void check_overwrite(const char* path, SEXP overwrite);

}  // extern "C"

namespace quorvel {

// A file byte on the 0..1 scale.
inline double byte_to_unit(unsigned char b) { return b / 255.0; }

// The int32 to which x truncates toward zero; 0 where that is undefined (NaN,
// outside the int32 range).
inline int32_t truncated_int32(double x) {
  if (!(x > -2147483649.0 && x < 2147483648.0)) return 0;
  return static_cast<int32_t>(x);
}

inline unsigned char low_byte(int32_t v) { return static_cast<unsigned char>(static_cast<uint32_t>(v) & 0xFFu); }

// The level of v on the 0..255 scale before it is cut to a byte: v·255 + 0.5
// truncated (truncated_int32).
inline int32_t unit_to_level(double v) { return truncated_int32(v * 255.0 + 0.5); }

// Its low 8 bits. No clamping: 1.5 gives 127, −0.5 gives 129; NaN gives 0.
inline unsigned char unit_to_byte(double v) { return low_byte(unit_to_level(v)); }

// The file index of a map value: the low 8 bits of map − 1 (in unsigned
// arithmetic, so that no value overflows).
inline unsigned char file_index(int map_value) {
  return static_cast<unsigned char>(static_cast<uint32_t>(map_value) - 1u);
}

// Rows per band where a writer turns column-major channels into file rows: a
// band's rows of one column lie next to each other in R's storage, and
// reading a few pages of a column at a time lets the prefetcher stream them
// (32 rows at a time ran 3x slower). Up to 1024 rows, and about 12 MiB of
// rows of `row_bytes`.
int band_rows(int height, std::size_t row_bytes);

// Scratch for a record's samples: reclaimed by R when the call ends, error or
// not (R_alloc), and on huge pages where the system gives them, since every
// byte is written at once.
unsigned char* new_sample_buffer(std::size_t bytes);

// The greymap, rgbmap or indexmap value of a filled record (class by the
// palette flag, then the grey flag); `filename` becomes its `name` element.
cpp11::sexp image_value_from_record(const raster_record& record, SEXP filename);

// ---- the writers' checks of image values ------------------------------------

// Element `name` of `list`, refused as "<owner> lacks element <name>" (also
// when `list` is no list).
SEXP require_element(SEXP list, const char* name, const char* owner);

// image$<name>, which must be a double matrix.
MatrixView image_channel(SEXP image, const char* name);

// image$red, image$green and image$blue, double matrices of one shape.
struct RgbChannels {
  MatrixView red, green, blue;
};
RgbChannels rgb_channels(SEXP image);

// image$palette: a list of red, green and blue double vectors of one length,
// at most 256 (an empty palette is the writer's to judge).
struct PaletteLevels {
  const double* level[3];  // red, green, blue
  int colours;
};
PaletteLevels palette_levels(SEXP image);

// image$map, which must be an integer matrix.
struct IndexMap {
  const int* data;
  int nrow, ncol;
};
IndexMap index_map(SEXP image);

// Refuses the first map value outside 1..most, naming it and its position
// ("map[i, j] is v; <why> indices 1..most").
void check_indices(const IndexMap& map, int most, const char* why);

// `overwrite` as the writers read it: anything but FALSE permits replacing.
bool overwrite_permitted(SEXP overwrite);

}  // namespace quorvel
