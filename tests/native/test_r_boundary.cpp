// The entry-point frame: what reaches R when a body throws.
#include "core/r_boundary.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Entry points as the library writes them, each failing in its own way.
SEXP refused_scratch(SEXP) {
  QUORVEL_BEGIN
  throw std::bad_alloc();
  QUORVEL_END
}

SEXP own_error(SEXP) {
  QUORVEL_BEGIN
  quorvel::fail("window size must be at least 1");
  QUORVEL_END
}

SEXP call_body(void* entry) { return reinterpret_cast<SEXP (*)(SEXP)>(entry)(R_NilValue); }

SEXP keep_condition(SEXP condition, void* kept) {
  *static_cast<SEXP*>(kept) = condition;
  return R_NilValue;
}

// The message of the R error that calling `entry` raises ("" if none).
std::string r_error_message(SEXP (*entry)(SEXP)) {
  SEXP condition = R_NilValue;
  R_tryCatchError(call_body, reinterpret_cast<void*>(entry), keep_condition, &condition);
  if (condition == R_NilValue) return "";
  return R_CHAR(STRING_ELT(VECTOR_ELT(condition, 0), 0));
}

TEST(EntryFrame, RefusedScratchIsAnRErrorNamingTheEntryPoint) {
  EXPECT_EQ(r_error_message(refused_scratch), "refused_scratch: not enough memory for its working storage");
}

TEST(EntryFrame, OwnErrorsKeepTheirMessage) {
  EXPECT_EQ(r_error_message(own_error), "window size must be at least 1");
}

}  // namespace
