// Little-endian byte readers and writers for the BMP headers. The pixel rows
// are moved in blocks, not through these.
#include "core/interface.h"

int getByte(std::FILE* stream) {
  const int c = std::getc(stream);
  return c == EOF ? -1 : c;
}

int getShort(std::FILE* stream) {
  const int lo = getByte(stream);
  if (lo < 0) return -1;
  const int hi = getByte(stream);
  if (hi < 0) return -1;
  return lo | hi << 8;
}

int32_t getLong(std::FILE* stream) {
  uint32_t value = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const int c = getByte(stream);
    if (c < 0) return -1;
    value |= uint32_t(c) << shift;
  }
  return int32_t(value);
}

int putShort(int16_t value, std::FILE* stream) {
  const auto bits = uint16_t(value);
  if (std::putc(bits & 0xFF, stream) == EOF || std::putc(bits >> 8, stream) == EOF) return -1;
  return 0;
}

int putLong(int32_t value, std::FILE* stream) {
  const auto bits = uint32_t(value);
  for (int shift = 0; shift < 32; shift += 8)
    if (std::putc(int(bits >> shift & 0xFF), stream) == EOF) return -1;
  return 0;
}
