// png_read_rgb on arbitrary bytes, through an embedded R: png_do_read keeps
// its samples in R's transient memory, and the image value is built at the
// boundary. A refusal is an R error; the value, when there is one, must be
// a well-formed image value.
#include "core/interface.h"
#include "harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start_r();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string path = fuzz::scratch_dir() + "/in.png";
  fuzz::write_file(path, data, size);
  const int fd = fuzz::lowest_free_fd();
  SEXP filename = PROTECT(Rf_mkString(path.c_str()));
  const fuzz::Outcome out = fuzz::call(png_read_rgb, filename, false);
  if (out.ok) {
    fuzz::check_image_value(PROTECT(out.value));
    if (fuzz::element(out.value, "name") != filename) fuzz::finding("name is not the filename argument");
  }
  UNPROTECT(out.ok ? 2 : 1);
  if (fuzz::lowest_free_fd() != fd) fuzz::finding("png_read_rgb left a file descriptor open");
  return 0;
}
