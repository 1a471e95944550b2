#include "resample/trig.h"

#include "resample/trig_constants.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace quorvel {

namespace {

using namespace trig;

// ---- double-double steps (exact without fused multiply-add) -------------------

struct Pair {
  double hi, lo;
};

// a + b = s + e exactly.
inline Pair two_sum(double a, double b) {
  const double s = a + b;
  const double v = s - a;
  const double e = (a - (s - v)) + (b - v);
  return {s, e};
}

// As two_sum, for |a| ≥ |b| (or a == 0).
inline Pair fast_two_sum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

// a = hi + lo with hi holding the upper 26 bits (Veltkamp).
inline Pair split(double a) {
  const double t = 134217729.0 * a;  // 2^27 + 1
  const double hi = t - (t - a);
  return {hi, a - hi};
}

// a · b = p + e exactly (Dekker), for a, b far from overflow and underflow.
inline Pair two_prod(double a, double b) {
  const double p = a * b;
  const Pair x = split(a), y = split(b);
  const double e = ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo;
  return {p, e};
}

// (a.hi + a.lo) · (b_hi + b_lo), to about 2^-104 relative.
inline Pair mul(Pair a, double b_hi, double b_lo) {
  Pair p = two_prod(a.hi, b_hi);
  p.lo += a.hi * b_lo + a.lo * b_hi;
  return p;
}

// ---- the reduced argument ------------------------------------------------------

// a · b as two 64-bit halves, from 32-bit pieces.
struct Wide {
  std::uint64_t hi, lo;
};

inline Wide multiply(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
  const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const std::uint64_t middle = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
  return {p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), (middle << 32) | (p00 & 0xffffffffu)};
}

// x = k · π/2 + (r.hi + r.lo), |r| ≤ π/4 up to rounding; only k mod 4 is kept.
struct Reduced {
  int quadrant;
  Pair r;
};

// Arguments up to 2^21: k · p1, k · p2 and k · p3 are exact, x − k · p1 too
// (Sterbenz), and the rest is carried as a double-double.
Reduced reduce_medium(double x) {
  // x ≥ 0 here, so truncation is the floor.
  const double k = double(static_cast<std::int64_t>(x * two_over_pi + 0.5));
  const double a = x - k * p1;
  const Pair s1 = two_sum(a, -(k * p2));
  const Pair s2 = two_sum(s1.hi, -(k * p3));
  const double lo = ((s1.lo + s2.lo) - k * p4);
  const Pair r = fast_two_sum(s2.hi, lo);
  return {int(static_cast<std::int64_t>(k) & 3), r};
}

// Beyond 2^21 (Payne–Hanek): x = m · 2^e with an integer m < 2^53, and x · 2/π
// mod 4 needs only the bits of 2/π from 2^-(e − 1) on, those before giving
// multiples of 4. m times 256 of those bits leaves the quadrant and 128 bits
// of the fraction, plenty for the closest that a double comes to a multiple
// of π/2 (about 2^-61 of it).
Reduced reduce_large(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const int e = int((bits >> 52) & 0x7ff) - 1075;
  const std::uint64_t m = (bits & ((std::uint64_t(1) << 52) - 1)) | (std::uint64_t(1) << 52);
  // Bit i (i ≥ 1) of 2/π after the point weighs 2^-i; the window starts at i0.
  const int i0 = e - 1 > 1 ? e - 1 : 1;
  std::uint64_t window[4];
  const int q = (i0 - 1) / 64, o = (i0 - 1) % 64;
  for (int j = 0; j < 4; ++j) {
    const std::uint64_t a = two_over_pi_bits[q + j];
    const std::uint64_t b = two_over_pi_bits[q + j + 1];
    window[j] = o == 0 ? a : (a << o) | (b >> (64 - o));
  }
  // product = m · window, 320 bits, least significant word first.
  std::uint64_t product[5];
  std::uint64_t carry = 0;
  for (int j = 3; j >= 0; --j) {
    const Wide t = multiply(m, window[j]);
    product[3 - j] = t.lo + carry;
    carry = t.hi + (product[3 - j] < carry ? 1 : 0);
  }
  product[4] = carry;
  // x · 2/π = product · 2^(e − i0 − 255): bit `point` of the product is its
  // units bit (254 ≤ point ≤ 287 here).
  const int point = i0 + 255 - e;
  auto bits_at = [&](int from) {  // the 64 bits from bit `from` up
    const int w = from / 64, s = from % 64;
    const std::uint64_t lower = product[w];
    const std::uint64_t upper = w + 1 < 5 ? product[w + 1] : 0;
    return s == 0 ? lower : (lower >> s) | (upper << (64 - s));
  };
  int quadrant = int(bits_at(point) & 3);
  std::uint64_t f_hi = bits_at(point - 64), f_lo = bits_at(point - 128);
  // A fraction of one half or more belongs to the next quadrant, as f − 1.
  bool negative = false;
  if (f_hi >> 63) {
    quadrant = (quadrant + 1) & 3;
    f_lo = ~f_lo + 1;
    f_hi = ~f_hi + (f_lo == 0 ? 1 : 0);
    negative = true;
  }
  // |f| · 2^128 as two doubles holding its leading 53 and next 53 bits.
  int lead = 0;
  if (f_hi == 0) {  // not for any double, which comes no closer than 2^-62
    f_hi = f_lo;
    f_lo = 0;
    lead = 64;
  }
  if (f_hi == 0) return {quadrant, {0.0, 0.0}};
  const int shift = __builtin_clzll(f_hi);
  lead += shift;
  const std::uint64_t top = shift == 0 ? f_hi : (f_hi << shift) | (f_lo >> (64 - shift));
  const std::uint64_t next = f_lo << shift;
  const std::uint64_t mask53 = (std::uint64_t(1) << 53) - 1;
  const double hi = std::ldexp(double(top >> 11), -53 - lead);
  const double lo = std::ldexp(double(((top << 42) | (next >> 22)) & mask53), -106 - lead);
  Pair r = mul(fast_two_sum(hi, lo), pio2_hi, pio2_lo);
  r = fast_two_sum(r.hi, r.lo);
  if (negative) r = {-r.hi, -r.lo};
  return {quadrant, r};
}

constexpr double medium_limit = 2097152.0;  // 2^21

Reduced reduce(double x) { return x <= medium_limit ? reduce_medium(x) : reduce_large(x); }

// ---- the kernel -------------------------------------------------------------------
// sin(k · π/2 + r) for |r| ≤ π/4: with r = c + d, c = j/64 the nearest table
// point (|d| ≤ 1/128), it is ± P + P · (cos d − 1) + Q · sin d, where
// (P, Q) = (sin c, cos c) for even k and (cos c, −sin c) for odd k, as
// double-doubles. Q · d is exact, and past it the series of sin d and
// cos d − 1 need only plain double. r.lo, below an ulp of r.hi, enters through
// its first-order terms. The quadrant picks values, not branches: it is as
// good as random in a sinc tap loop.
double sin_kernel(Reduced red) {
  const double h = red.r.hi, l = red.r.lo;
  const bool negative = h < 0;
  const double a = negative ? -h : h;
  const int j = int(a * 64.0 + 0.5);
  // a − j/64 is exact: both lie within a factor of two of each other (or j is 0).
  const double d_abs = a - double(j) * 0.015625;
  const double d = negative ? -d_abs : d_abs;
  const double sign_c = negative ? -1.0 : 1.0;
  const double S_hi = sign_c * sin_hi[j], S_lo = sign_c * sin_lo[j];
  const double C_hi = cos_hi[j], C_lo = cos_lo[j];
  const bool odd = red.quadrant & 1;
  const double P_hi = odd ? C_hi : S_hi, P_lo = odd ? C_lo : S_lo;
  const double Q_hi = odd ? -S_hi : C_hi, Q_lo = odd ? -S_lo : C_lo;

  const double z = d * d;
  const double sin_d_rest = d * z * (-inv_fact3 + z * (inv_fact5 - z * inv_fact7));  // sin d − d
  const double cos_d_less1 = z * (-inv_fact2 + z * (inv_fact4 - z * inv_fact6));    // cos d − 1
  const Pair m = two_prod(Q_hi, d);
  const Pair s = two_sum(P_hi, m.hi);
  const double small = (((((s.lo + m.lo) + P_lo) + Q_lo * d) + Q_hi * sin_d_rest) + P_hi * cos_d_less1) +
                       (Q_hi * l - P_hi * (d * l));
  const double value = s.hi + small;
  return red.quadrant & 2 ? -value : value;
}

// Below this, sin x rounds to x and cos x to 1.
constexpr double tiny = 7.450580596923828125e-9;  // 2^-27

}  // namespace

double sine(double x) {
  if (!std::isfinite(x)) return x - x;  // NaN, also for ±Inf
  const double a = std::fabs(x);
  if (a < tiny) return x;
  const double s = sin_kernel(reduce(a));
  return x < 0 ? -s : s;
}

// cos x = sin(x + π/2): one quadrant on.
double cosine(double x) {
  if (!std::isfinite(x)) return x - x;
  const double a = std::fabs(x);
  if (a < tiny) return 1.0;
  Reduced red = reduce(a);
  red.quadrant = (red.quadrant + 1) & 3;
  return sin_kernel(red);
}

}  // namespace quorvel
