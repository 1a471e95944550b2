// The JPEG decoding record: what one read leaves for the reader that turns
// it into an R value within the same call. The field order is part of the
// exported interface.
#pragma once

#include "core/r_boundary.h"

#include <cstdint>

extern "C" {

enum { JPEG_MAX_MARKERS = 20, JPEG_MAX_COMPONENTS = 3, JPEG_MAX_TABLES = 2 };

typedef struct {
  unsigned char* pixels;  // pixel mode: rows from the top, RGB interleaved or grey
  int32_t width;
  int32_t height;
  char* marker_text[JPEG_MAX_MARKERS];  // payloads in file order, zero bytes as spaces
  char* marker_name[JPEG_MAX_MARKERS];  // "COM" or "APP<n>"
  int32_t marker_count;
  int32_t* coef[JPEG_MAX_COMPONENTS];  // coefficient mode: blocks in row order, each transposed
  int32_t blocks_wide[JPEG_MAX_COMPONENTS];
  int32_t blocks_high[JPEG_MAX_COMPONENTS];
  int32_t components;
  int32_t qtable[JPEG_MAX_TABLES][64];  // slots 0 and 1 packed, each transposed
  int32_t qtable_count;
} jpeg_record;

// Every buffer it points to belongs to the call that filled it.
QUORVEL_DATA jpeg_record jpeg_global;

}  // extern "C"

// Bits of the read flags.
namespace quorvel::jpeg {
inline constexpr int read_markers = 2;
inline constexpr int read_coefficients = 16;
inline constexpr int read_dequantised = 32;
inline constexpr int read_fancy = 64;
}  // namespace quorvel::jpeg
