// 11 × 11 medians: the separable kernel (filters/rank/median_separable.h) on
// its plan.
#include "filters/rank/median_separable.h"

namespace quorvel {
namespace separable {

namespace {

// Has the signature of BandKernel: computes centre rows first .. end − 1 and returns whether one
// of them held NaN.
QUORVEL_AVX2_CLONES bool four_lanes(MatrixView in, int first, int end, double* scratch, double* out, WorkPoll& poll,
                                    double infinity) {
  return separable_band<MedianPlan11, v4d>(in, first, end, scratch, out, poll, infinity);
}

// Built for AVX-512, so it must run only on a CPU that has it; nothing here checks.
QUORVEL_AVX512_TARGET bool eight_lanes(MatrixView in, int first, int end, double* scratch, double* out,
                                       WorkPoll& poll, double infinity) {
  return separable_band<MedianPlan11, v8d>(in, first, end, scratch, out, poll, infinity);
}

}  // namespace

// Four lanes before eight: both share one signature, so the compiler may not notice a swap.
Kernels median11_kernels() { return {by_bands<MedianPlan11>, opaque_kernel(four_lanes), opaque_kernel(eight_lanes)}; }

}  // namespace separable
}  // namespace quorvel
