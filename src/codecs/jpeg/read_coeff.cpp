// jpeg_read_coeff: a file's quantised DCT coefficients as a dctmap.
#include "codecs/jpeg/decode.h"
#include "codecs/jpeg/values.h"
#include "core/file_name.h"
#include "core/interface.h"
#include "core/matrix_frame.h"

#include <vector>

using namespace quorvel;
using namespace quorvel::jpeg;

SEXP jpeg_read_coeff(SEXP filename, SEXP dequantise) {
  QUORVEL_BEGIN
  const std::string path_text = file_name(filename);
  const char* path = path_text.c_str();
  // Only a plain FALSE turns scaling off: NA differs from FALSE and so counts as true.
  const bool scaled = cpp11::safe[Rf_asLogical](dequantise) != FALSE;
  Decoder decoder(path, read_markers | read_coefficients | (scaled ? read_dequantised : 0));
  decoder.read_coefficients();

  // The blocks go straight from libjpeg's arrays into the R arrays: the
  // record's layout is the R array layout.
  const int n = jpeg_global.components;
  std::vector<cpp11::sexp> arrays;
  for (int k = 0; k < n; ++k) {
    const int bw = jpeg_global.blocks_wide[k], bh = jpeg_global.blocks_high[k];
    // Allocated flat and then given four extents: 3 x 2 blocks make 192 x 2 = 384 integers,
    // relabelled as dim (8, 8, 3, 2), with no data moved.
    cpp11::sexp array = new_matrix(INTSXP, 64 * bw, bh);
    cpp11::sexp dim = cpp11::safe[Rf_allocVector](INTSXP, 4);
    const int extents[] = {8, 8, bw, bh};
    for (int d = 0; d < 4; ++d) INTEGER(dim)[d] = extents[d];
    Rf_setAttrib(array, R_DimSymbol, dim);
    // A borrowed pointer into R memory, valid only while the array stays protected.
    jpeg_global.coef[k] = INTEGER(array);
    decoder.copy_component(k, INTEGER(array), scaled);
    // Holding the array here protects it from the collector during the allocations that follow.
    arrays.push_back(array);
    cpp11::check_user_interrupt();
  }
  // Must come before the result is built: the markers reach jpeg_global only in this call, and
  // add_markers below reads them there.
  decoder.finish();

  cpp11::sexp size = cpp11::safe[Rf_allocVector](INTSXP, 2);
  INTEGER(size)[0] = jpeg_global.width;
  INTEGER(size)[1] = jpeg_global.height;
  cpp11::sexp size_names = cpp11::safe[Rf_allocVector](STRSXP, 2);
  SET_STRING_ELT(size_names, 0, cpp11::safe[Rf_mkChar]("width"));
  SET_STRING_ELT(size_names, 1, cpp11::safe[Rf_mkChar]("height"));
  Rf_setAttrib(size, R_NamesSymbol, size_names);

  // Indexed by component: a grey file yields just "Y", and read_coefficients has already refused
  // more than three.
  static const char* const component_names[] = {"Y", "Cb", "Cr"};
  ResultList result;
  for (int c = 0; c < n; ++c) result.add(arrays[std::size_t(c)], component_names[c]);
  result.add_tables();
  result.add(size, "spatial.dim");
  result.add_markers();
  result.add(filename, "name");
  return result.classed("dctmap");
  QUORVEL_END
}
