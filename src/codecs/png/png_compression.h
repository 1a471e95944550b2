// The zlib level of the PNG writer. It stays at 6, libpng's own default, unless
// the package's R code asks for another level for one write.
#pragma once

namespace quorvel {

inline constexpr int png_default_compression = 6;
inline constexpr int png_min_compression = 0;
inline constexpr int png_max_compression = 9;

int png_compression();
// Takes a level from png_min_compression to png_max_compression.
void set_png_compression(int level);

}  // namespace quorvel
