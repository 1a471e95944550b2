// BMP reader: bmp_do_read parses the file into bmp_global, bmp_read_rgb turns
// the record into an image value.
#include "codecs/bmp/bmp_format.h"
#include "core/file_name.h"
#include "core/interface.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

namespace quorvel::bmp {

namespace {

int sign_extend_16(int v) { return v >= 0x8000 ? v - 0x10000 : v; }

// Every missing header field reads as -1, which some fields may legally hold,
// so the stream itself says whether the header was all there.
void require_whole_header(std::FILE* in, const std::string& path) {
  if (std::feof(in)) fail("BMP file " + path + " ends inside its header");
}

[[noreturn]] void fail_pixel_offset(const std::string& path) {
  fail("BMP file " + path + " has an invalid pixel data offset");
}

}  // namespace

Layout read_headers(std::FILE* in, const std::string& path) {
  if (getByte(in) != 0x42 || getByte(in) != 0x4D) fail(path + " is not a BMP file");
  getLong(in);  // file size: not needed to read the rows
  if (getLong(in) != 0) fail(path + " is not a BMP file");
  // Writers may leave a gap between the palette and the rows, or (OS/2) a
  // palette shorter than the bit depth allows: only the offset says where the
  // rows start.
  const uint32_t pixel_offset = uint32_t(getLong(in));

  int32_t width = 0, height = 0;
  int bits = 0;
  int32_t colours = 0;
  bool os2 = false;
  const int32_t header_size = getLong(in);
  if (header_size == os2_header_bytes) {
    os2 = true;
    width = sign_extend_16(getShort(in));
    height = sign_extend_16(getShort(in));
    getShort(in);  // planes
    bits = sign_extend_16(getShort(in));
    require_whole_header(in, path);
  } else if (header_size == windows_header_bytes) {
    width = getLong(in);
    height = getLong(in);
    getShort(in);  // planes
    bits = sign_extend_16(getShort(in));
    require_whole_header(in, path);
    if (getLong(in) != 0) fail("Bitmap is compressed, can't handle compressed Bitmaps!");
    getLong(in);  // image size
    getLong(in);  // horizontal resolution
    getLong(in);  // vertical resolution
    colours = getLong(in);
    getLong(in);  // important colours
    require_whole_header(in, path);
  } else {
    fail("unknown type of Bitmap - Neither a Windows nor OS/2 Bitmap!");
  }

  if (width < 0) fail("BMP file " + path + " has a negative width");
  if (height == INT32_MIN) fail("BMP file " + path + " has an invalid height");
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
    fail("BMP file " + path + " has " + std::to_string(bits) +
         " bits per pixel; only 1, 4, 8, 24 and 32 bits can be read");
  if (colours < 0 || colours > 256)
    fail("BMP file " + path + " declares " + std::to_string(colours) +
         " palette entries; 0 to 256 can be read");
  const uint32_t headers_end = uint32_t(file_header_bytes + header_size);
  if (pixel_offset < headers_end) fail_pixel_offset(path);

  Layout layout;
  layout.width = width;
  layout.top_down = height < 0;  // rows stored from the top
  layout.height = height < 0 ? -height : height;
  layout.bits = bits;
  layout.indexed = bits <= 8;
  layout.palette_entry_bytes = os2 ? 3 : 4;
  layout.pixel_offset = pixel_offset;
  // A Windows header counts the colours, none counted meaning all 2^bits; an
  // OS/2 header counts none, and its palette fills the bytes up to the pixel
  // data, at most 2^bits entries. True-colour Windows files may carry a
  // palette anyway; it is skipped.
  if (!layout.indexed) layout.palette_entries = os2 ? 0 : colours;
  else if (!os2) layout.palette_entries = colours != 0 ? colours : 1 << bits;
  else layout.palette_entries = int(std::min<uint32_t>((pixel_offset - headers_end) / 3, 1u << bits));
  return layout;
}

void check_dimensions(const Layout& layout, uint64_t file_bytes, const std::string& path) {
  if (layout.pixel_offset > file_bytes) fail_pixel_offset(path);
  const uint64_t width = uint64_t(layout.width), height = uint64_t(layout.height);
  // width < 2^31 and bits <= 32 keep a row below 2^37 bytes, so only the
  // product with the height can overflow.
  const uint64_t row = layout.row_bytes();
  const bool overflows = row != 0 && height > UINT64_MAX / row;
  const uint64_t declared = overflows ? UINT64_MAX : row * height;
  // A file cut short still reads (with 255 for what is missing); a header
  // declaring many times the bytes of the whole file is damaged, and reading
  // it would only fill memory with 255.
  constexpr uint64_t cut_short_factor = 64;
  const bool beyond_file = declared / cut_short_factor > file_bytes;
  const bool beyond_memory = width * height > uint64_t(R_XLEN_T_MAX) / 3;
  if (overflows || beyond_file || beyond_memory)
    fail("BMP file " + path + " declares " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels, far more than its " + std::to_string(file_bytes) + " bytes can hold");
}

bool read_palette(std::FILE* in, const Layout& layout, palette_table& palette) {
  const std::size_t entry = std::size_t(layout.palette_entry_bytes);
  std::vector<unsigned char> bytes(std::size_t(layout.palette_entries) * entry);
  const std::size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), in);
  std::fill(bytes.begin() + std::ptrdiff_t(got), bytes.end(), 0xFF);
  if (layout.indexed) {
    palette.numcol = layout.palette_entries;
    for (int k = 0; k < layout.palette_entries; ++k) {
      const unsigned char* e = bytes.data() + std::size_t(k) * entry;
      palette.b[k] = e[0];
      palette.g[k] = e[1];
      palette.r[k] = e[2];
    }
  } else {
    palette.numcol = 0;
  }
  const bool at_pixels = std::fseek(in, long(layout.pixel_offset), SEEK_SET) == 0;
  return got == bytes.size() && at_pixels;
}

void decode_row(const unsigned char* stored, int bits, int32_t width, unsigned char* samples) {
  const std::size_t w = std::size_t(width);
  switch (bits) {
    case 24:
      for (std::size_t x = 0; x < w; ++x) {
        samples[3 * x] = stored[3 * x + 2];
        samples[3 * x + 1] = stored[3 * x + 1];
        samples[3 * x + 2] = stored[3 * x];
      }
      break;
    case 32:  // blue, green, red, one unused byte
      for (std::size_t x = 0; x < w; ++x) {
        samples[3 * x] = stored[4 * x + 2];
        samples[3 * x + 1] = stored[4 * x + 1];
        samples[3 * x + 2] = stored[4 * x];
      }
      break;
    case 8:
      std::memcpy(samples, stored, w);
      break;
    case 4:  // left pixel in the high nibble
      for (std::size_t x = 0; x < w; ++x)
        samples[x] = static_cast<unsigned char>(x % 2 == 0 ? stored[x / 2] >> 4 : stored[x / 2] & 0x0F);
      break;
    case 1:  // left pixel in the highest bit
      for (std::size_t x = 0; x < w; ++x) samples[x] = static_cast<unsigned char>(stored[x / 8] >> (7 - x % 8) & 1);
      break;
    default:
      fail("unsupported BMP pixel size");
  }
}

bool read_rows(std::FILE* in, const Layout& layout, unsigned char* pixels) {
  const std::size_t height = std::size_t(layout.height);
  const std::size_t row = std::size_t(layout.row_bytes());
  const std::size_t data = std::size_t(row_data_bytes(uint64_t(layout.width), layout.bits));
  const std::size_t out_row = std::size_t(layout.width) * std::size_t(layout.sample_bytes());
  if (height == 0 || data == 0) return true;
  // Rows are read in blocks of about 1 MiB: few calls, little scratch.
  const std::size_t rows_per_block = std::max<std::size_t>(1, (std::size_t(1) << 20) / row);
  std::vector<unsigned char> block(std::min(rows_per_block, height) * row);
  bool whole = true;
  for (std::size_t first = 0; first < height; first += rows_per_block) {
    const std::size_t count = std::min(rows_per_block, height - first);
    const std::size_t wanted = count * row;
    const std::size_t got = std::fread(block.data(), 1, wanted, in);
    if (got < wanted) {
      std::fill(block.begin() + std::ptrdiff_t(got), block.begin() + std::ptrdiff_t(wanted), 0xFF);
      // Only missing padding after the last row's pixels leaves the image whole.
      if (got < (count - 1) * row + data) whole = false;
    }
    for (std::size_t n = 0; n < count; ++n) {
      const std::size_t stored = first + n;  // n-th row in file order
      const std::size_t image_row = layout.top_down ? stored : height - 1 - stored;
      decode_row(block.data() + n * row, layout.bits, layout.width, pixels + image_row * out_row);
    }
  }
  return whole;
}

}  // namespace quorvel::bmp

using namespace quorvel;

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using InputFile = std::unique_ptr<std::FILE, FileCloser>;

uint64_t file_size(std::FILE* f) {
  struct stat st;
  if (::fstat(::fileno(f), &st) != 0 || st.st_size < 0) return 0;
  return uint64_t(st.st_size);
}

}  // namespace

void bmp_do_read(const char* path_text) {
  const std::string path = path_text;
  bool whole = true;
  {
    InputFile in(std::fopen(path_text, "rb"));
    if (!in) fail("unable to open file " + path);
    const bmp::Layout layout = bmp::read_headers(in.get(), path);
    bmp_global.grey = layout.bits == 1;
    bmp_global.palette = layout.indexed;
    bmp_global.dx = layout.width;
    bmp_global.dy = layout.height;
    bmp_global.pixels = nullptr;
    whole = bmp::read_palette(in.get(), layout, bmp_global.pal);
    bmp::check_dimensions(layout, file_size(in.get()), path);
    const std::size_t bytes = std::size_t(layout.width) * std::size_t(layout.height) * std::size_t(layout.sample_bytes());
    unsigned char* pixels = new_sample_buffer(bytes);
    whole = bmp::read_rows(in.get(), layout, pixels) && whole;
    bmp_global.pixels = pixels;
  }
  // Issued once the file is closed: with options(warn = 2) it is an error.
  if (!whole)
    cpp11::safe[Rf_warningcall](R_NilValue, "%s",
                                ("BMP file " + path + " ends early; its missing samples read as 255").c_str());
}

SEXP bmp_read_rgb(SEXP filename) {
  QUORVEL_BEGIN
  bmp_do_read(file_name(filename).c_str());
  return image_value_from_record(bmp_global, filename);
  QUORVEL_END
}
