// write_jpeg_dct driven by a dctmap built from the input, through an
// embedded R. An input that starts with 0xFF is a JPEG file: its dctmap, as
// jpeg_read_coeff gives it, is written back. Any other input is a recipe
// (see build_map): size, sampling, tables, comments and coefficients from
// its bytes, sometimes with one element damaged.
//
// Properties checked after every call:
// - a written file reads back with exactly the map's coefficients, tables,
//   size and comments (the writer's promise);
// - a refused write leaves the target as it was (absent, or its old bytes)
//   and no other file in the directory;
// - a map with a damaged element is refused;
// - no file descriptor is left open.
#include "core/interface.h"
#include "harness.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct ByteReader {
  const uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  uint8_t u8() { return at < size ? data[at++] : 0; }
  uint16_t u16() {
    const unsigned lo = u8();
    return uint16_t(lo | unsigned(u8()) << 8);
  }
  int s16() { return int(int16_t(u16())); }
  int32_t s32() {
    const uint32_t lo = u16();
    return int32_t(lo | uint32_t(u16()) << 16);
  }
};

// Protects what it is given until it goes out of scope.
struct Protected {
  int count = 0;
  SEXP operator()(SEXP x) {
    PROTECT(x);
    ++count;
    return x;
  }
  ~Protected() { UNPROTECT(count); }
};

enum Damage {
  none = -1,
  no_y,
  y_double,
  y_three_dims,
  y_inflated,
  tables_not_list,
  luminance_double,
  luminance_short,
  size_double,
  size_short,
  size_na,
  no_cb,
  marker_unnamed,
  marker_integer,
  damage_kinds
};

struct Recipe {
  SEXP map = R_NilValue;
  bool grey = false;
  bool target_exists = false;
  bool overwrite = true;
  Damage damage = none;
};

SEXP int_array(std::vector<int> dims, Protected& keep) {
  R_xlen_t n = 1;
  for (int d : dims) n *= d;
  SEXP a = keep(Rf_allocVector(INTSXP, n));
  std::fill(INTEGER(a), INTEGER(a) + n, 0);
  SEXP dim = keep(Rf_allocVector(INTSXP, R_xlen_t(dims.size())));
  std::copy(dims.begin(), dims.end(), INTEGER(dim));
  Rf_setAttrib(a, R_DimSymbol, dim);
  return a;
}

void set_element(SEXP list, const char* name, SEXP value) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  for (R_xlen_t i = 0; i < Rf_xlength(list); ++i)
    if (std::strcmp(R_CHAR(STRING_ELT(names, i)), name) == 0) SET_VECTOR_ELT(list, i, value);
}

void rename_element(SEXP list, const char* name, const char* to) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  for (R_xlen_t i = 0; i < Rf_xlength(list); ++i)
    if (std::strcmp(R_CHAR(STRING_ELT(names, i)), name) == 0) SET_STRING_ELT(names, i, Rf_mkChar(to));
}

// The recipe's bytes, in order:
//   flags: bit 0 grey, 1 block counts given raw (else derived from sampling
//     factors), 2 wide values (16 bits), 3 sparse coefficients (a DC step and
//     one AC value per block), 4 the target exists already, 5 overwrite
//     FALSE, 6 sizes given in 32 bits, 7 one damage byte follows;
//   [damage]; comments: low 2 bits the count, bit 2 also an APP1 marker;
//   width, height (16 bits, 0..1024; or 32 bits with flag 6);
//   per component: raw (bw, bh) bytes, or a sampling byte (h, v in its two
//     low bit pairs, bits 4-5 nudging a block count off by one);
//   the tables (8 or 16 bits per quantiser); each comment: a length byte and
//     its bytes (0 read as 'z': R strings hold no NUL);
//   the coefficients, component by component (zero once the bytes end).
// Maps of more than 2^12 blocks are not built: larger ones take no other
// paths, only longer.
bool build_map(ByteReader& in, Recipe& r, Protected& keep) {
  const uint8_t flags = in.u8();
  r.grey = flags & 1;
  const bool raw = flags & 2, wide = flags & 4, sparse = flags & 8;
  r.target_exists = flags & 16;
  r.overwrite = !(flags & 32);
  if (flags & 128) r.damage = Damage(in.u8() % damage_kinds);
  const uint8_t markers = in.u8();
  int width, height;
  if (flags & 64) {
    width = in.s32();
    height = in.s32();
  } else {
    width = in.u16() % 1025;
    height = in.u16() % 1025;
  }
  const int n = r.grey ? 1 : 3;
  int bw[3], bh[3];
  if (raw) {
    for (int k = 0; k < n; ++k) {
      bw[k] = in.u8() % 65;
      bh[k] = in.u8() % 65;
    }
  } else {
    int h[3], v[3], nudge[3], hmax = 1, vmax = 1;
    for (int k = 0; k < n; ++k) {
      const uint8_t s = in.u8();
      h[k] = r.grey ? 1 : 1 + (s & 3);
      v[k] = r.grey ? 1 : 1 + (s >> 2 & 3);
      nudge[k] = s >> 4 & 3;
      hmax = std::max(hmax, h[k]);
      vmax = std::max(vmax, v[k]);
    }
    for (int k = 0; k < n; ++k) {
      const int64_t w = (int64_t(width) * h[k] + 8 * hmax - 1) / (8 * hmax);
      const int64_t t = (int64_t(height) * v[k] + 8 * vmax - 1) / (8 * vmax);
      if (w < 0 || t < 0 || w > 4096 || t > 4096) return false;
      bw[k] = int(w) + (nudge[k] == 1);
      bh[k] = int(t) - (nudge[k] == 2);
      if (bh[k] < 0) bh[k] = 0;
    }
  }
  int64_t blocks = 0;
  for (int k = 0; k < n; ++k) blocks += int64_t(bw[k]) * bh[k];
  if (blocks > (1 << 12)) return false;

  SEXP tables[2];
  for (int t = 0; t < n - (n == 3); ++t) {
    tables[t] = int_array({8, 8}, keep);
    for (int m = 0; m < 64; ++m) INTEGER(tables[t])[m] = wide ? in.s16() : in.u8();
  }
  const int comment_count = markers & 3;
  const bool app = markers & 4;
  SEXP marker = R_NilValue;
  if (comment_count + app > 0) {
    marker = keep(Rf_allocVector(STRSXP, comment_count + app));
    SEXP names = keep(Rf_allocVector(STRSXP, comment_count + app));
    for (int i = 0; i < comment_count + app; ++i) {
      std::string text(in.u8(), 'z');
      for (char& c : text) c = char(in.u8());
      std::replace(text.begin(), text.end(), '\0', 'z');
      SET_STRING_ELT(marker, i, Rf_mkCharLen(text.data(), int(text.size())));
      SET_STRING_ELT(names, i, Rf_mkChar(i == comment_count ? "APP1" : "COM"));
    }
    Rf_setAttrib(marker, R_NamesSymbol, names);
  }
  SEXP components[3];
  for (int k = 0; k < n; ++k) {
    components[k] = int_array({8, 8, bw[k], bh[k]}, keep);
    int* c = INTEGER(components[k]);
    int dc = 0;
    for (int64_t b = 0; b < int64_t(bw[k]) * bh[k]; ++b) {
      int* block = c + 64 * b;
      if (sparse) {
        dc += wide ? int(int8_t(in.u8())) * 16 : int(int8_t(in.u8()));
        block[0] = dc;
        const uint8_t at = in.u8();
        block[1 + at % 63] = wide ? in.s16() : int(int8_t(in.u8()));
      } else {
        for (int m = 0; m < 64; ++m) block[m] = wide ? in.s16() : int(int8_t(in.u8()));
      }
    }
  }
  SEXP size = keep(Rf_allocVector(INTSXP, 2));
  INTEGER(size)[0] = width;
  INTEGER(size)[1] = height;
  SEXP table_list = keep(n == 1 ? fuzz::named_list({{"luminance", tables[0]}})
                                : fuzz::named_list({{"luminance", tables[0]}, {"chrominance", tables[1]}}));
  std::vector<std::pair<const char*, SEXP>> elements;
  static const char* const names[] = {"Y", "Cb", "Cr"};
  for (int k = 0; k < n; ++k) elements.push_back({names[k], components[k]});
  elements.push_back({"tables", table_list});
  elements.push_back({"spatial.dim", size});
  if (marker != R_NilValue) elements.push_back({"marker", marker});
  r.map = keep(fuzz::named_list(elements));
  Rf_setAttrib(r.map, R_ClassSymbol, keep(Rf_mkString("dctmap")));

  switch (r.damage) {
    case none:
    case damage_kinds:
      break;
    case no_y:
      rename_element(r.map, "Y", "y");
      break;
    case y_double:
      set_element(r.map, "Y", keep(Rf_coerceVector(components[0], REALSXP)));
      break;
    case y_three_dims: {
      SEXP flat = keep(Rf_duplicate(components[0]));
      SEXP dim = keep(Rf_allocVector(INTSXP, 3));
      INTEGER(dim)[0] = 8;
      INTEGER(dim)[1] = 8;
      INTEGER(dim)[2] = bw[0] * bh[0];
      Rf_setAttrib(flat, R_DimSymbol, dim);
      set_element(r.map, "Y", flat);
      break;
    }
    case y_inflated: {
      // Dims that disagree with the data, set the way unserialize() of a
      // damaged file sets them: without R's check.
      SEXP flat = keep(Rf_duplicate(components[0]));
      SEXP dim = keep(Rf_allocVector(INTSXP, 4));
      INTEGER(dim)[0] = 8;
      INTEGER(dim)[1] = 8;
      INTEGER(dim)[2] = in.s32();
      INTEGER(dim)[3] = in.s32();
      if (INTEGER(dim)[2] == bw[0] && INTEGER(dim)[3] == bh[0]) r.damage = none;
      SET_ATTRIB(flat, Rf_cons(dim, R_NilValue));
      SET_TAG(ATTRIB(flat), R_DimSymbol);
      set_element(r.map, "Y", flat);
      break;
    }
    case tables_not_list:
      set_element(r.map, "tables", tables[0]);
      break;
    case luminance_double:
      set_element(table_list, "luminance", keep(Rf_coerceVector(tables[0], REALSXP)));
      break;
    case luminance_short:
      set_element(table_list, "luminance", keep(Rf_lengthgets(tables[0], 63)));
      break;
    case size_double:
      set_element(r.map, "spatial.dim", keep(Rf_coerceVector(size, REALSXP)));
      break;
    case size_short:
      set_element(r.map, "spatial.dim", keep(Rf_lengthgets(size, 1)));
      break;
    case size_na:
      INTEGER(size)[in.u8() & 1] = NA_INTEGER;
      break;
    case no_cb:
      rename_element(r.map, "Cb", "cb");
      break;
    case marker_unnamed:
    case marker_integer: {
      SEXP bad = keep(r.damage == marker_unnamed ? Rf_mkString("text") : Rf_ScalarInteger(1));
      if (r.damage == marker_integer) Rf_setAttrib(bad, R_NamesSymbol, keep(Rf_mkString("COM")));
      if (marker != R_NilValue) {
        set_element(r.map, "marker", bad);
      } else {
        elements.push_back({"marker", bad});
        r.map = keep(fuzz::named_list(elements));
      }
      break;
    }
  }
  return true;
}

// A dctmap of the input read as a JPEG file; false when it is not one the
// writer could take at all.
bool read_map(const uint8_t* data, std::size_t size, Recipe& r, Protected& keep) {
  if (fuzz::jpeg_declared_pixels(data, size) > fuzz::max_fuzzed_pixels) return false;
  const std::string path = fuzz::scratch_dir() + "/in.jpg";
  fuzz::write_file(path, data, size);
  SEXP filename = keep(Rf_mkString(path.c_str()));
  const fuzz::Outcome out = fuzz::call(jpeg_read_coeff, filename, keep(Rf_ScalarLogical(FALSE)), false);
  ::unlink(path.c_str());
  if (!out.ok) return false;
  r.map = keep(out.value);
  const uint32_t choice = fuzz::hash(data, size);
  const bool colour = fuzz::element(r.map, "Cb") != R_NilValue;
  // Mostly the way the map was read; now and then the other way.
  r.grey = (choice & 7) == 0 ? colour : !colour;
  r.target_exists = choice & 8;
  r.overwrite = (choice & 48) != 0;
  return true;
}

bool must_fail(const Recipe& r) {
  if (r.target_exists && !r.overwrite) return true;
  switch (r.damage) {
    case none:
    case damage_kinds:
      return false;
    case no_cb:
      return !r.grey;
    default:
      return true;
  }
}

// The map's COM texts, in order.
std::vector<std::string> comments(SEXP map) {
  std::vector<std::string> out;
  SEXP marker = fuzz::element(map, "marker");
  if (TYPEOF(marker) != STRSXP) return out;
  SEXP names = Rf_getAttrib(marker, R_NamesSymbol);
  for (R_xlen_t i = 0; i < Rf_xlength(marker); ++i)
    if (std::strcmp(R_CHAR(STRING_ELT(names, i)), "COM") == 0) out.emplace_back(R_CHAR(STRING_ELT(marker, i)));
  return out;
}

void check_read_back(const Recipe& r, const std::string& target, Protected& keep) {
  SEXP filename = keep(Rf_mkString(target.c_str()));
  const fuzz::Outcome out = fuzz::call(jpeg_read_coeff, filename, keep(Rf_ScalarLogical(FALSE)), false);
  if (!out.ok) fuzz::finding("a written file does not read back: " + out.message);
  SEXP back = keep(out.value);
  const int n = r.grey ? 1 : 3;
  static const char* const names[] = {"Y", "Cb", "Cr"};
  for (int k = 0; k < 3; ++k) {
    SEXP got = fuzz::element(back, names[k]);
    if (k >= n) {
      if (got != R_NilValue) fuzz::finding(std::string("the written file has a component ") + names[k]);
      continue;
    }
    if (!R_compute_identical(got, fuzz::element(r.map, names[k]), 16))
      fuzz::finding(std::string("map$") + names[k] + " reads back with other coefficients");
  }
  SEXP tables = fuzz::element(r.map, "tables"), back_tables = fuzz::element(back, "tables");
  static const char* const table_names[] = {"luminance", "chrominance"};
  for (int t = 0; t < (r.grey ? 1 : 2); ++t) {
    SEXP want = fuzz::element(tables, table_names[t]), got = fuzz::element(back_tables, table_names[t]);
    if (TYPEOF(got) != INTSXP || Rf_xlength(got) != 64 || std::memcmp(INTEGER(got), INTEGER(want), 64 * sizeof(int)))
      fuzz::finding(std::string("tables$") + table_names[t] + " reads back different");
  }
  SEXP size = fuzz::element(r.map, "spatial.dim"), back_size = fuzz::element(back, "spatial.dim");
  if (INTEGER(size)[0] != INTEGER(back_size)[0] || INTEGER(size)[1] != INTEGER(back_size)[1])
    fuzz::finding("spatial.dim reads back different");
  const std::vector<std::string> want = comments(r.map), got = comments(back);
  SEXP marker = fuzz::element(back, "marker");
  if (Rf_xlength(marker) != R_xlen_t(got.size())) fuzz::finding("the written file has a marker that is no comment");
  if (got != std::vector<std::string>(want.begin(), want.begin() + std::min<std::size_t>(want.size(), 20)))
    fuzz::finding("the comments read back different");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start_r();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string dir = fuzz::scratch_dir();
  const std::string target = dir + "/out.jpg";
  Protected keep;
  Recipe r;
  ByteReader in{data, size};
  const bool built = size > 0 && data[0] == 0xFF ? read_map(data, size, r, keep) : build_map(in, r, keep);
  if (!built) return 0;

  const std::vector<uint8_t> old = {'o', 'l', 'd', '\n'};
  ::unlink(target.c_str());
  if (r.target_exists) fuzz::write_file(target, old.data(), old.size());
  const int fd = fuzz::lowest_free_fd();
  SEXP args[] = {keep(Rf_mkString(target.c_str())), r.map, keep(Rf_ScalarLogical(r.overwrite)),
                 keep(Rf_ScalarLogical(r.grey))};
  const fuzz::Outcome out = fuzz::call(write_jpeg_dct, args[0], args[1], args[2], args[3], false);
  if (fuzz::lowest_free_fd() != fd) fuzz::finding("write_jpeg_dct left a file descriptor open");

  const std::vector<std::string> files = fuzz::list_dir(dir);
  if (out.ok) {
    if (must_fail(r)) fuzz::finding("write_jpeg_dct accepted a map it must refuse");
    if (out.value != r.map) fuzz::finding("write_jpeg_dct did not return its map");
    if (files != std::vector<std::string>{"out.jpg"}) fuzz::finding("a write left other files than its target");
    check_read_back(r, target, keep);
  } else {
    std::vector<uint8_t> now;
    const bool exists = fuzz::read_file(target, now);
    if (exists != r.target_exists || (exists && now != old)) fuzz::finding("a refused write changed its target");
    if (files.size() != std::size_t(exists)) fuzz::finding("a refused write left a file behind");
  }
  return 0;
}
