/*
 * Moves data between the jpeg_global record and R values. For the readers, the tables and markers
 * a decoder left in the record become R objects, which ResultList gathers with the image data and
 * turns into one named, classed list. The record must therefore be filled before these functions
 * run. For the writers, comments are picked out of a map and quantisers are checked before libjpeg
 * sees them.
 */
#include "codecs/jpeg/values.h"

#include "codecs/jpeg/jpeg_global.h"
#include "core/image_values.h"
#include "core/matrix_frame.h"

#include <cstring>
#include <string>

namespace quorvel::jpeg {

namespace {

cpp11::sexp strings(const std::vector<const char*>& texts) {
  cpp11::sexp out = cpp11::safe[Rf_allocVector](STRSXP, R_xlen_t(texts.size()));
  for (std::size_t i = 0; i < texts.size(); ++i) SET_STRING_ELT(out, R_xlen_t(i), cpp11::safe[Rf_mkChar](texts[i]));
  return out;
}

}  // namespace

cpp11::sexp tables_value() {
  const int count = jpeg_global.qtable_count;
  cpp11::sexp tables = cpp11::safe[Rf_allocVector](VECSXP, R_xlen_t(count));
  for (int t = 0; t < count; ++t) {
    cpp11::sexp table = new_matrix(INTSXP, 8, 8);
    // A straight copy suffices because the record holds each table already transposed, which is
    // R's column-major order.
    std::memcpy(INTEGER(table), jpeg_global.qtable[t], 64 * sizeof(int));
    SET_VECTOR_ELT(tables, t, table);
  }
  static const char* const names[] = {"luminance", "chrominance"};
  // With one table only "luminance" is used.
  if (count > 0) Rf_setAttrib(tables, R_NamesSymbol, strings(std::vector<const char*>(names, names + count)));
  return tables;
}

cpp11::sexp markers_value() {
  const int count = jpeg_global.marker_count;
  cpp11::sexp texts = cpp11::safe[Rf_allocVector](STRSXP, R_xlen_t(count));
  cpp11::sexp names = cpp11::safe[Rf_allocVector](STRSXP, R_xlen_t(count));
  for (int i = 0; i < count; ++i) {
    // Rf_mkChar stops at the first zero byte; the record stores those as spaces, so a payload is
    // not cut short.
    SET_STRING_ELT(texts, i, cpp11::safe[Rf_mkChar](jpeg_global.marker_text[i]));
    SET_STRING_ELT(names, i, cpp11::safe[Rf_mkChar](jpeg_global.marker_name[i]));
  }
  Rf_setAttrib(texts, R_NamesSymbol, names);
  return texts;
}

void ResultList::add_markers() {
  if (jpeg_global.marker_count > 0) add(markers_value(), "marker");
}

cpp11::sexp ResultList::classed(const char* class_name) const {
  cpp11::sexp out = cpp11::safe[Rf_allocVector](VECSXP, R_xlen_t(kept_.size()));
  for (std::size_t i = 0; i < kept_.size(); ++i) SET_VECTOR_ELT(out, R_xlen_t(i), kept_[i]);
  Rf_setAttrib(out, R_NamesSymbol, strings(names_));
  Rf_setAttrib(out, R_ClassSymbol, strings({class_name}));
  return out;
}

std::vector<Comment> comments_of(SEXP map) {
  std::vector<Comment> comments;
  SEXP marker = getListElement(map, "marker");
  // A map without markers is valid and simply gives no comments.
  if (marker == nullptr || marker == R_NilValue) return comments;
  SEXP names = Rf_getAttrib(marker, R_NamesSymbol);
  if (TYPEOF(marker) != STRSXP || TYPEOF(names) != STRSXP || Rf_xlength(names) != Rf_xlength(marker))
    fail("map$marker must be a character vector with names");
  for (R_xlen_t i = 0; i < Rf_xlength(marker); ++i) {
    // Exact match, so "APP1" and the like are passed over.
    if (std::strcmp(R_CHAR(STRING_ELT(names, i)), "COM") != 0) continue;
    SEXP text = STRING_ELT(marker, i);
    comments.push_back({R_CHAR(text), std::size_t(LENGTH(text))});
  }
  return comments;
}

// NA_INTEGER is the smallest int, so the range test already rejects it; the later comparison only
// words the message. A 0 in table 1 at u = 2, v = 0 is reported as "table 1 entry [3, 1] is 0".
unsigned int quantiser(int value, int table, int u, int v) {
  if (value >= 1 && value <= 65535) return unsigned(value);
  fail("quantisation table " + std::to_string(table) + " entry [" + std::to_string(u + 1) + ", " +
       std::to_string(v + 1) + "] is " + (value == NA_INTEGER ? std::string("NA") : std::to_string(value)) +
       "; entries must lie in 1..65535");
}

}  // namespace quorvel::jpeg
