// Routines for the package's own R code, outside the library's interface:
// registered with R (core/registration.cpp) but not exported.
#pragma once

#include "core/r_boundary.h"

// Sets the number of threads the kernels may use (a whole number of at least
// 1) and returns the one before, as an integer.
extern "C" SEXP set_threads(SEXP count);
// Joins the pool's threads, before the package unloads the library.
extern "C" SEXP stop_threads();
// Sets the zlib level (a whole number from 0 to 9) of the PNG writer's next
// writes and returns the one before, as an integer.
extern "C" SEXP set_png_compression(SEXP level);
