// The file-name argument of the readers and writers.
#pragma once

#include "core/r_boundary.h"

#include <string>

namespace quorvel {

// The path `filename` names: R's scalar character conversion, so the first
// element of a character vector. Where that gives NA (NULL, an empty vector,
// NA, a list) there is no name, and the call is refused with "filename must
// be a character string" before any file is touched; otherwise R would
// hand over the text "NA".
std::string file_name(SEXP filename);

}  // namespace quorvel
