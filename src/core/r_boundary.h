// The R boundary: cpp11 for unwinding, the export marker and the error type.
#pragma once

#include <cpp11/R.hpp>
#include <cpp11/declarations.hpp>
#include <cpp11/protect.hpp>
#include <cpp11/sexp.hpp>
#include <Rinternals.h>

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

}  // namespace quorvel
