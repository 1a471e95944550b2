// jpeg_read_rgb on arbitrary bytes, through an embedded R (the markers are
// copied into R's transient memory, the channels decoded straight into R
// matrices). Each input also picks, from a hash of its bytes, fancy
// upsampling or not, and whether a warning ends the call as under
// options(warn = 2), so that the early ways out are taken too.
#include "core/interface.h"
#include "harness.h"

namespace {

void check_image(SEXP value, SEXP filename) {
  fuzz::check_image_value(value);
  if (fuzz::element(value, "name") != filename) fuzz::finding("name is not the filename argument");
  fuzz::check_tables_and_markers(fuzz::element(value, "tables"), fuzz::element(value, "marker"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start_r();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::read_jpeg_input(data, size, jpeg_read_rgb, "jpeg_read_rgb", check_image);
  return 0;
}
