// Doubles as integer keys, for the kernels that sort or rank window values as
// integers.
#pragma once

#include <cstdint>
#include <cstring>

namespace quorvel {

// Bits of a double as a signed integer whose order is the numeric order, with
// −0 before +0; equal keys are identical doubles. Its own inverse.
inline std::int64_t order_key(double x) {
  std::int64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits ^ ((bits >> 63) & INT64_MAX);
}

inline double key_value(std::int64_t key) {
  const std::int64_t bits = key ^ ((key >> 63) & INT64_MAX);
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

}  // namespace quorvel
