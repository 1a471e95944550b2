// The BMP file layout shared by the reader and the writer: header parsing,
// row geometry and the row codecs. Plain streams and buffers: no R value is
// touched here, and a refusal is a quorvel::error.
#pragma once

#include "core/image_values.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace quorvel::bmp {

inline constexpr int file_header_bytes = 14;
inline constexpr int windows_header_bytes = 40;
inline constexpr int os2_header_bytes = 12;

// Bytes of one stored row of `width` pixels of `bits` each, padded to 4 bytes.
inline uint64_t padded_row_bytes(uint64_t width, int bits) { return (width * unsigned(bits) + 31) / 32 * 4; }
// The bytes of that row that hold pixels.
inline uint64_t row_data_bytes(uint64_t width, int bits) { return (width * unsigned(bits) + 7) / 8; }

// What the headers of a readable file declare.
struct Layout {
  int32_t width = 0;
  int32_t height = 0;  // rows; the sign of the stored field is in top_down
  bool top_down = false;
  int bits = 0;                 // 1, 4, 8, 24 or 32
  int palette_entries = 0;      // colour entries stored right after the headers
  int palette_entry_bytes = 4;  // 3 in OS/2 files
  bool indexed = false;         // pixels are palette indices (1, 4 and 8 bits)
  uint32_t pixel_offset = 0;    // where the rows start, from the start of the file; past the headers

  uint64_t row_bytes() const { return padded_row_bytes(uint64_t(width), bits); }
  // Bytes per pixel in the decoded samples: an index, or red, green, blue.
  int sample_bytes() const { return indexed ? 1 : 3; }
};

// Reads the file and information headers from the start of `in`, with the
// checks and messages of the reader in their order; throws quorvel::error.
// `path` only names the file in messages.
Layout read_headers(std::FILE* in, const std::string& path);

// Refuses a file whose pixel data would start past its end, whose rows could
// not fit in memory, or whose rows would need far more bytes than the whole
// file has (a damaged header, not a cut file).
void check_dimensions(const Layout& layout, uint64_t file_bytes, const std::string& path);

// Reads the palette that follows the headers, then moves `in` to the pixel
// data. Entries of indexed files go to `palette`; those of true-colour files
// are skipped. False when the file ended inside the palette (missing bytes
// read as 255) or the pixel data cannot be reached.
bool read_palette(std::FILE* in, const Layout& layout, palette_table& palette);

// Reads every row, from where `in` stands, into `pixels` (width × height ×
// sample_bytes, top row first).
// False when the file ended before the last pixel: the missing bytes read as
// 255, as if every absent byte were all ones.
bool read_rows(std::FILE* in, const Layout& layout, unsigned char* pixels);

// One stored row of `width` pixels to decoded samples.
void decode_row(const unsigned char* stored, int bits, int32_t width, unsigned char* samples);

// Writes the rows of three channel matrices (height × width, column-major) as
// 24-bit rows, bottom row first; false when the stream refused them.
bool write_rgb_rows(std::FILE* out, const double* red, const double* green, const double* blue, int height,
                    int width);

// The same for an integer index matrix (values are file index + 1), 4 or 8 bits.
bool write_index_rows(std::FILE* out, const int* map, int height, int width, int bits);

}  // namespace quorvel::bmp
