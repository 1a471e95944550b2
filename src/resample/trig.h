// Sine and cosine of our own, for the rotation angle and the sinc taps. The C
// library picks different code for them on CPUs with fused multiply-add, which
// changes the last bit of some results and so whole rotations and sinc
// scalings from one machine to the next. These use plain double arithmetic
// only (the build has no contraction), so they give the same bits everywhere;
// the error before the final rounding is a few thousandths of an ulp, so the
// results are the correctly rounded ones but for rare arguments within that
// distance of a rounding boundary.
#pragma once

namespace quorvel {

double sine(double x);
double cosine(double x);

}  // namespace quorvel
