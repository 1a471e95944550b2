// The integer helpers that infer a dctmap's sampling factors from its block
// counts. Outside their domains they still terminate: they work on 64-bit
// magnitudes, and a result that has no meaning there is 0.
#include "core/interface.h"

#include <cstdint>

namespace {

int64_t magnitude(int32_t a) { return a < 0 ? -int64_t(a) : int64_t(a); }

int64_t euclid(int64_t a, int64_t b) {
  while (b != 0) {
    const int64_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

int32_t narrow(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX ? int32_t(v) : 0; }

}  // namespace

int32_t simplefactor(int32_t a, int32_t b) {
  const int64_t pixels = magnitude(a), span = 8 * magnitude(b);
  if (span == 0) return pixels == 0 ? 1 : 0;
  const int64_t k = (pixels + span - 1) / span;
  return int32_t(k < 1 ? 1 : k);
}

int32_t gcd(int32_t a, int32_t b) {
  // Euclid on the magnitudes: gcd(a, 0) = |a|, so a zero argument ends at once.
  return narrow(euclid(magnitude(a), magnitude(b)));
}

int32_t lcmpos(int32_t a, int32_t b) {
  const int64_t x = magnitude(a), y = magnitude(b);
  if (x == 0 || y == 0) return 0;
  return narrow(x / euclid(x, y) * y);
}

int32_t jpegmcudimension(int32_t p, int32_t q, int32_t r) { return lcmpos(lcmpos(p, q), r); }
