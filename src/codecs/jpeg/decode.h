// The decoding step shared by the two JPEG readers. A Decoder takes one file
// through libjpeg step by step, so that a reader can put decoded rows or
// coefficient blocks straight into its R value; jpeg_do_read drives the same
// steps into buffers of its own. Every step that calls libjpeg is guarded:
// a fatal libjpeg error, or a scan beyond max_scans, becomes a quorvel::error
// ("cannot read <path>: <message>") after the decompressor and the file are
// released; an interrupt polled inside libjpeg is rethrown as it came, after
// the same release.
#pragma once

#include "codecs/jpeg/guard.h"
#include "codecs/jpeg/jpeg_global.h"

#include <cstddef>
#include <string>

namespace quorvel::jpeg {

struct CapturedMarker {
  char* text = nullptr;  // malloc'd: the marker processor runs inside libjpeg, away from R
  std::size_t length = 0;
  char name[8] = {};
};

// What the marker processor collects during one read.
struct MarkerStore {
  CapturedMarker held[JPEG_MAX_MARKERS];
  int count = 0;
  bool skipped = false;  // a marker beyond the 20th was passed over
  MarkerStore() = default;
  MarkerStore(const MarkerStore&) = delete;
  MarkerStore& operator=(const MarkerStore&) = delete;
  ~MarkerStore();
};

class Decoder {
 public:
  // Opens the file ("unable to open file <path>"), reads the header with the
  // marker processor registered when `flags` asks for markers, and fills
  // jpeg_global's tables and component count.
  Decoder(const char* path, int flags);
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Coefficient mode: decodes every scan, then refuses more than three
  // components ("too many components"); fills width, height and the block
  // counts of jpeg_global.
  void read_coefficients();
  // Component k's blocks, transposed, in row order, into out (blocks_wide ×
  // blocks_high × 64 values); multiplied by the component's latched table
  // when `dequantise`.
  void copy_component(int k, int32_t* out, bool dequantise);

  // Pixel mode: grey for one component, RGB otherwise; fills width and height.
  void start_pixels(bool fancy);
  int channels() const { return channels_; }
  // Reads up to `count` rows into rows[0..]; returns the number read (0 once
  // the image is complete).
  int read_rows(unsigned char** rows, int count);

  // Ends the read: finishes the decompression, releases the decompressor and
  // the file, then hands the captured markers to jpeg_global (R_alloc copies)
  // and issues the warning about skipped markers, so that an error made of
  // that warning leaks nothing.
  void finish();

 private:
  [[noreturn]] void fail_from_library();
  void release();

  std::string path_;
  File file_;
  Decompressor d_;
  MarkerStore markers_;
  jvirt_barray_ptr* arrays_ = nullptr;
  int channels_ = 0;
};

}  // namespace quorvel::jpeg
