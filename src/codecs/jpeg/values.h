// R values of the JPEG codec: the tables and markers the readers attach, and
// the lookups and marker checks the writers share.
#pragma once

#include "core/r_boundary.h"

#include <cstddef>
#include <vector>

namespace quorvel::jpeg {

// jpeg_global's tables as a list of 8 × 8 integer matrices named
// "luminance", "chrominance" (an empty list without names when there is none).
cpp11::sexp tables_value();

// jpeg_global's captured markers: texts named by their markers.
cpp11::sexp markers_value();

// A reader's result, built element by element in order and kept protected
// until it becomes a list with a one-entry class attribute.
class ResultList {
 public:
  void add(SEXP value, const char* name) {
    kept_.emplace_back(value);
    names_.push_back(name);
  }
  void add_tables() { add(tables_value(), "tables"); }
  // "marker" only when the file had markers to capture.
  void add_markers();
  cpp11::sexp classed(const char* class_name) const;

 private:
  std::vector<cpp11::sexp> kept_;
  std::vector<const char*> names_;
};

// The payloads of the "COM" elements of map$marker, in order. A marker
// element other than NULL must be a character vector with names (refused
// with an R error otherwise); the texts stay referenced by the map, which
// the caller keeps alive.
struct Comment {
  const char* text;
  std::size_t length;
};
std::vector<Comment> comments_of(SEXP map);

// A quantiser from table `table` (numbered from 1) at [u + 1, v + 1]: JPEG
// stores it in 16 bits and allows no 0, so anything outside 1..65535 (NA
// included) is refused, naming the table and the position, rather than
// changed by libjpeg or cut to 16 bits.
unsigned int quantiser(int value, int table, int u, int v);

}  // namespace quorvel::jpeg
