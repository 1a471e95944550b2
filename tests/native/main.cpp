// Native tests run inside an embedded R so that helpers working on R values
// can be exercised directly.
#include <gtest/gtest.h>

#define R_INTERFACE_PTRS
#define CSTACK_DEFNS
#include <cstdint>
#include <Rembedded.h>
#include <Rinterface.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  char arg0[] = "R", quiet[] = "--silent", vanilla[] = "--vanilla", gui[] = "--gui=none";
  char* r_argv[] = {arg0, quiet, vanilla, gui};
  Rf_initialize_R(4, r_argv);
  R_CStackLimit = static_cast<uintptr_t>(-1);  // gtest's frames are not R's to police
  setup_Rmainloop();
  const int status = RUN_ALL_TESTS();
  Rf_endEmbeddedR(0);
  return status;
}
