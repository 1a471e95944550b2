// The BMP reader's kernels on arbitrary bytes, without R: headers, palette,
// the size check against the file's length, and the rows, in the order
// bmp_do_read runs them. Refusals are quorvel::error; anything else the
// sanitizers see is a finding.
#include "codecs/bmp/bmp_format.h"
#include "harness.h"

#include <cstdio>
#include <vector>

namespace {

struct Closer {
  std::FILE* f;
  ~Closer() { std::fclose(f); }
};

void read_bmp(const uint8_t* data, std::size_t size) {
  // fmemopen refuses an empty buffer; /dev/null is the empty file.
  std::FILE* in = size == 0 ? std::fopen("/dev/null", "rb")
                            : fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (in == nullptr) fuzz::finding("cannot open the input as a stream");
  Closer closer{in};
  const std::string path = "fuzz.bmp";
  const quorvel::bmp::Layout layout = quorvel::bmp::read_headers(in, path);
  palette_table palette{};
  quorvel::bmp::read_palette(in, layout, palette);
  quorvel::bmp::check_dimensions(layout, size, path);
  // image_value_from_record trusts the count with the 256-entry arrays.
  if (palette.numcol < 0 || palette.numcol > 256) fuzz::finding("palette count outside 0..256");
  // The sample buffer exactly as large as the reader allocates it, so that
  // AddressSanitizer sees a row written past its end.
  const std::size_t bytes =
      std::size_t(layout.width) * std::size_t(layout.height) * std::size_t(layout.sample_bytes());
  std::vector<unsigned char> pixels(bytes);
  quorvel::bmp::read_rows(in, layout, pixels.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  try {
    read_bmp(data, size);
  } catch (const quorvel::error&) {
    // A clean refusal.
  }
  return 0;
}
