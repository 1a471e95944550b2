// jpeg_read_rgb on arbitrary bytes, through an embedded R (the markers are
// copied into R's transient memory, the channels decoded straight into R
// matrices). Each input also picks, from a hash of its bytes, fancy
// upsampling or not, and whether a warning ends the call as under
// options(warn = 2), so that the early ways out are taken too.
#include "core/interface.h"
#include "harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start_r();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (fuzz::jpeg_declared_pixels(data, size) > fuzz::max_fuzzed_pixels) return 0;
  const std::string path = fuzz::scratch_dir() + "/in.jpg";
  fuzz::write_file(path, data, size);
  const uint32_t choice = fuzz::hash(data, size);
  const int fd = fuzz::lowest_free_fd();
  SEXP filename = PROTECT(Rf_mkString(path.c_str()));
  SEXP fancy = PROTECT(Rf_ScalarLogical(choice & 1 ? TRUE : FALSE));
  const fuzz::Outcome out = fuzz::call(jpeg_read_rgb, filename, fancy, (choice & 2) != 0);
  if (out.ok) {
    SEXP value = PROTECT(out.value);
    fuzz::check_image_value(value);
    if (fuzz::element(value, "name") != filename) fuzz::finding("name is not the filename argument");
    fuzz::check_tables_and_markers(fuzz::element(value, "tables"), fuzz::element(value, "marker"));
    UNPROTECT(1);
  }
  UNPROTECT(2);
  if (fuzz::lowest_free_fd() != fd) fuzz::finding("jpeg_read_rgb left a file descriptor open");
  return 0;
}
