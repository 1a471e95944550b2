/*
 * Converts R's filename argument to a std::string, refusing NA before copying.
 */
#include "core/file_name.h"

namespace quorvel {

std::string file_name(SEXP filename) {
  SEXP name = cpp11::safe[Rf_asChar](filename);
  if (name == NA_STRING) fail("filename must be a character string");
  return R_CHAR(name);
}

}  // namespace quorvel
