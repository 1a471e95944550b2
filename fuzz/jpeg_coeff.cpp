// jpeg_read_coeff on arbitrary bytes, through an embedded R: every scan
// decoded to coefficients, markers captured, the dctmap built at the
// boundary. Each input picks, from a hash of its bytes, dequantisation or
// not, and whether a warning ends the call as under options(warn = 2).
#include "core/interface.h"
#include "harness.h"

namespace {

void check_dctmap(SEXP value, SEXP filename) {
  if (!Rf_inherits(value, "dctmap")) fuzz::finding("jpeg_read_coeff returned no dctmap");
  SEXP size = fuzz::element(value, "spatial.dim");
  if (TYPEOF(size) != INTSXP || Rf_xlength(size) != 2) fuzz::finding("spatial.dim is no pair of integers");
  int components = 0;
  for (const char* name : {"Y", "Cb", "Cr"}) {
    SEXP a = fuzz::element(value, name);
    if (a == R_NilValue) break;
    ++components;
    SEXP dim = Rf_getAttrib(a, R_DimSymbol);
    if (TYPEOF(a) != INTSXP || TYPEOF(dim) != INTSXP || Rf_xlength(dim) != 4 || INTEGER(dim)[0] != 8 ||
        INTEGER(dim)[1] != 8 || Rf_xlength(a) != R_xlen_t(64) * INTEGER(dim)[2] * INTEGER(dim)[3])
      fuzz::finding(std::string("map$") + name + " is no integer array of dim (8, 8, bw, bh)");
  }
  if (components == 0) fuzz::finding("a dctmap without Y");
  if (Rf_xlength(value) != components + 3 + (fuzz::element(value, "marker") != R_NilValue))
    fuzz::finding("a dctmap with other elements than its components, tables, spatial.dim, marker, name");
  if (fuzz::element(value, "name") != filename) fuzz::finding("name is not the filename argument");
  fuzz::check_tables_and_markers(fuzz::element(value, "tables"), fuzz::element(value, "marker"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start_r();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (fuzz::jpeg_declared_pixels(data, size) > fuzz::max_fuzzed_pixels) return 0;
  const std::string path = fuzz::scratch_dir() + "/in.jpg";
  fuzz::write_file(path, data, size);
  const uint32_t choice = fuzz::hash(data, size);
  const int fd = fuzz::lowest_free_fd();
  SEXP filename = PROTECT(Rf_mkString(path.c_str()));
  SEXP dequantise = PROTECT(Rf_ScalarLogical(choice & 1 ? TRUE : FALSE));
  const fuzz::Outcome out = fuzz::call(jpeg_read_coeff, filename, dequantise, (choice & 2) != 0);
  if (out.ok) {
    check_dctmap(PROTECT(out.value), filename);
    UNPROTECT(1);
  }
  UNPROTECT(2);
  if (fuzz::lowest_free_fd() != fd) fuzz::finding("jpeg_read_coeff left a file descriptor open");
  return 0;
}
