#include "core/image_values.h"

#include "core/matrix_frame.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>

raster_record bmp_global;
raster_record png_global;

SEXP getListElement(SEXP list, const char* name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(names) != STRSXP) return nullptr;
  const R_xlen_t n = std::min(Rf_xlength(names), Rf_xlength(list));
  for (R_xlen_t i = 0; i < n; ++i)
    if (std::strcmp(R_CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
  return nullptr;
}

void check_overwrite(const char* path, SEXP overwrite) {
  std::FILE* probe = std::fopen(path, "rb");
  if (probe == nullptr) return;
  std::fclose(probe);
  if (Rf_asLogical(overwrite) == FALSE)
    quorvel::fail(std::string(path) + " already exists. Use overwrite=TRUE to replace it.");
}

namespace quorvel {

namespace {

// A list of `elements` named `names`, with a one-entry class attribute.
cpp11::sexp classed_list(std::initializer_list<SEXP> elements, std::initializer_list<const char*> names,
                         const char* class_name) {
  cpp11::sexp out = new_list(elements);
  Rf_setAttrib(out, R_NamesSymbol, new_strings(names));
  Rf_setAttrib(out, R_ClassSymbol, new_strings({class_name}));
  return out;
}

// Channel matrix whose element (row i, column j) is byte stride·(i·W + j) + channel.
cpp11::sexp channel_from_bytes(const raster_record& record, int stride, int channel) {
  const int W = record.dx, H = record.dy;
  cpp11::sexp out = new_double_matrix(H, W);
  double* v = REAL(out);
  double scale[256];
  for (int b = 0; b < 256; ++b) scale[b] = byte_to_unit(static_cast<unsigned char>(b));
  for (int i = 0; i < H; ++i) {
    const unsigned char* row = record.pixels + index_t(i) * W * stride + channel;
    for (int j = 0; j < W; ++j) v[i + index_t(j) * H] = scale[row[index_t(j) * stride]];
  }
  return out;
}

cpp11::sexp palette_channel(const int32_t* entries, int count) {
  cpp11::sexp out = cpp11::safe[Rf_allocVector](REALSXP, R_xlen_t(count));
  for (int i = 0; i < count; ++i) REAL(out)[i] = entries[i] / 255.0;
  return out;
}

}  // namespace

cpp11::sexp image_value_from_record(const raster_record& record, SEXP filename) {
  const int W = record.dx, H = record.dy;
  if (record.palette) {
    cpp11::sexp map = new_matrix(INTSXP, H, W);
    int* m = INTEGER(map);
    for (int i = 0; i < H; ++i)
      for (int j = 0; j < W; ++j) m[i + index_t(j) * H] = record.pixels[index_t(i) * W + j] + 1;
    const int count = std::min<int32_t>(std::max<int32_t>(record.pal.numcol, 0), 256);
    cpp11::sexp red = palette_channel(record.pal.r, count);
    cpp11::sexp green = palette_channel(record.pal.g, count);
    cpp11::sexp blue = palette_channel(record.pal.b, count);
    cpp11::sexp palette = new_list({red, green, blue});
    Rf_setAttrib(palette, R_NamesSymbol, new_strings({"red", "green", "blue"}));
    return classed_list({map, palette, filename}, {"map", "palette", "name"}, "indexmap");
  }
  if (record.grey) {
    cpp11::sexp grey = channel_from_bytes(record, 1, 0);
    return classed_list({grey, filename}, {"grey", "name"}, "greymap");
  }
  cpp11::sexp red = channel_from_bytes(record, 3, 0);
  cpp11::sexp green = channel_from_bytes(record, 3, 1);
  cpp11::sexp blue = channel_from_bytes(record, 3, 2);
  return classed_list({red, green, blue, filename}, {"red", "green", "blue", "name"}, "rgbmap");
}

}  // namespace quorvel
