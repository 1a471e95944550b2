// R's table of .Call routines: with it R checks the number of arguments of
// every call instead of passing a short call's missing values as garbage.
#include "codecs/jpeg/jpeg_global.h"
#include "core/entry_points.h"
#include "core/interface.h"
#include "core/interrupt.h"
#include "core/package_routines.h"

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

// The registration table is the interface table's .Call entries and the
// package's own routines; each declaration's arity must be the table's, and
// every other name of the table must be declared.
#define QUORVEL_CALL_ROUTINE(name, n)                                      \
  {#name, routine(&name), n},
#define QUORVEL_NO_ROUTINE(name)
const R_CallMethodDef call_routines[] = {
    QUORVEL_ENTRY_POINTS(QUORVEL_CALL_ROUTINE, QUORVEL_NO_ROUTINE, QUORVEL_NO_ROUTINE, QUORVEL_CALL_ROUTINE)
    {nullptr, nullptr, 0},
};

#define QUORVEL_CHECK_ARITY(name, n) \
  static_assert(arity(&name) == n, "the table's arity of " #name " is not its declaration's");
#define QUORVEL_CHECK_DECLARED(name) static_assert(sizeof(&name) != 0, #name " is not declared");
QUORVEL_ENTRY_POINTS(QUORVEL_CHECK_ARITY, QUORVEL_CHECK_DECLARED, QUORVEL_CHECK_DECLARED, QUORVEL_CHECK_ARITY)

#undef QUORVEL_CALL_ROUTINE
#undef QUORVEL_NO_ROUTINE
#undef QUORVEL_CHECK_ARITY
#undef QUORVEL_CHECK_DECLARED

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
