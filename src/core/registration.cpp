// R's table of .Call routines: with it R checks the number of arguments of
// every call instead of passing a short call's missing values as garbage.
#include "core/interface.h"
#include "core/interrupt.h"

#include <R_ext/Rdynload.h>

namespace {

// The argument count comes from the signature, so it cannot disagree with it.
template <class... Args>
constexpr int arity(SEXP (*)(Args...)) {
  return int(sizeof...(Args));
}

// R stores every routine as DL_FUNC; the detour through void (*)() is the
// one cast between function types that the compiler takes as intended.
template <class... Args>
DL_FUNC routine(SEXP (*f)(Args...)) {
  return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(f));
}

#define QUORVEL_CALL(name) \
  { #name, routine(&name), arity(&name) }

// One line per entry point.
const R_CallMethodDef call_routines[] = {
    QUORVEL_CALL(bspline_coefficients),
    QUORVEL_CALL(scale_b),
    QUORVEL_CALL(scale_bw),
    QUORVEL_CALL(scale_b2),
    QUORVEL_CALL(scale_phase),
    QUORVEL_CALL(rotate),
    QUORVEL_CALL(rotate_2),
    QUORVEL_CALL(rotate_3),
    QUORVEL_CALL(scale_bicubic),
    QUORVEL_CALL(scale_bicubic2),
    QUORVEL_CALL(scale_sinc),
    QUORVEL_CALL(median_filter),
    QUORVEL_CALL(order_filter),
    QUORVEL_CALL(max_filter),
    QUORVEL_CALL(minmax_filter),
    QUORVEL_CALL(m_median_filter),
    QUORVEL_CALL(binomial_filter2),
    QUORVEL_CALL(average_filter),
    QUORVEL_CALL(sobel_filter),
    QUORVEL_CALL(gen_filter),
    QUORVEL_CALL(gen_filter1),
    QUORVEL_CALL(local_variance),
    QUORVEL_CALL(block),
    QUORVEL_CALL(jpeg_read_rgb),
    QUORVEL_CALL(jpeg_read_coeff),
    QUORVEL_CALL(jpeg_write_rgb_dct),
    QUORVEL_CALL(write_jpeg_dct),
    {nullptr, nullptr, 0},
};

#undef QUORVEL_CALL

// R's interrupt check through cpp11, which turns R's jump into an exception.
void check_r_interrupt() { cpp11::check_user_interrupt(); }

}  // namespace

void R_init_Quorvel(DllInfo* dll) {
  quorvel::set_interrupt_poller(check_r_interrupt);
  R_registerRoutines(dll, nullptr, call_routines, nullptr, nullptr);
  // Dynamic lookup stays on: .Call("name", ...) after a plain dyn.load, and
  // the exported routines with native arguments, keep working.
  R_useDynamicSymbols(dll, TRUE);
}
