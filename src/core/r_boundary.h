// The R boundary: cpp11 for unwinding, the export marker and the error type.
#pragma once

#include <cpp11/R.hpp>
#include <cpp11/declarations.hpp>
#include <cpp11/protect.hpp>
#include <cpp11/sexp.hpp>
#include <Rinternals.h>

#include <new>
#include <stdexcept>
#include <string>

// Every name of the library's interface is exported unmangled; everything else
// stays hidden (-fvisibility=hidden).
#define QUORVEL_EXPORT extern "C" __attribute__((visibility("default")))
#define QUORVEL_DATA extern "C" __attribute__((visibility("default")))

namespace quorvel {

// Thrown by checks and kernels. END_CPP11 turns it into an R error only after
// every destructor between the throw and the entry point has run.
struct error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void fail(const std::string& message) { throw error(message); }

// The standard allocator's refusal, as an R error that names the entry point.
[[noreturn]] void fail_out_of_memory(const char* entry_point);

}  // namespace quorvel

// The body of an entry point: cpp11's frame, which turns our errors into R
// errors after every destructor ran and passes R's own conditions (an
// interrupt, R's "cannot allocate vector") through, plus a plain message for
// scratch memory that the system refused, instead of "std::bad_alloc".
#define QUORVEL_BEGIN \
  BEGIN_CPP11         \
  try {
#define QUORVEL_END                               \
  }                                               \
  catch (const std::bad_alloc&) {                 \
    quorvel::fail_out_of_memory(__func__);        \
  }                                               \
  END_CPP11
