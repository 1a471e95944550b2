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
  fuzz::read_jpeg_input(data, size, jpeg_read_coeff, "jpeg_read_coeff", check_dctmap);
  return 0;
}
