/*
 * Reads a JPEG file through libjpeg into jpeg_global, either as DCT coefficients or as rows of
 * pixels. jpeg_do_read drives a Decoder: its constructor opens the file and reads the header, then
 * read_coefficients and copy_component, or start_pixels and read_rows, fetch the data, and finish
 * comes last. Calls into libjpeg run as plain functions over small step structs passed to guarded,
 * and a failure there ends in fail_from_library, which releases the decoder and throws. Marker
 * texts gather in the decoder's MarkerStore while libjpeg reads, and reach R memory only in
 * finish.
 */
#include "codecs/jpeg/decode.h"
#include "core/interface.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include <sys/stat.h>

jpeg_record jpeg_global;

static_assert(std::is_same<boolean, int>::value, "jpeg_handle_marker is declared as returning int");

namespace quorvel::jpeg {

namespace {

void warn(const char* text) { cpp11::safe[Rf_warningcall](R_NilValue, "%s", text); }

// ---- the guarded steps (no objects with destructors in here) ----------------

struct BeginStep {
  j_decompress_ptr cinfo;
  std::FILE* file;
  bool markers;
};

void begin(BeginStep& s) {
  jpeg_stdio_src(s.cinfo, s.file);
  if (s.markers) {
    // APP0 (JFIF) and APP14 (Adobe) stay with libjpeg, which reads the
    // colour space from them.
    jpeg_set_marker_processor(s.cinfo, JPEG_COM, jpeg_handle_marker);
    for (int n = 1; n <= 13; ++n) jpeg_set_marker_processor(s.cinfo, JPEG_APP0 + n, jpeg_handle_marker);
    jpeg_set_marker_processor(s.cinfo, JPEG_APP0 + 15, jpeg_handle_marker);
  }
  // The processors must be registered by now, because this call already reads the markers ahead of
  // the first scan. TRUE makes a file holding only tables an error.
  jpeg_read_header(s.cinfo, TRUE);
}

struct CoefficientStep {
  j_decompress_ptr cinfo;
  jvirt_barray_ptr* arrays;
};

// Reads all scans of the file. The arrays belong to the decompressor, so components have to be
// copied out before finish.
void read_all_coefficients(CoefficientStep& s) { s.arrays = jpeg_read_coefficients(s.cinfo); }

struct CopyStep {
  j_decompress_ptr cinfo;
  jvirt_barray_ptr array;
  const jpeg_component_info* component;
  int32_t* out;
  bool dequantise;
};

// Stores each block as 64 integers in column-major order, blocks running left to right and then
// down. The coefficient at row 1, column 2 moves from block[10] to out[17]. A scaled value fits in
// 32 bits: at most 32768 x 65535 = 2147450880.
void copy_blocks(CopyStep& s) {
  const JDIMENSION bw = s.component->width_in_blocks, bh = s.component->height_in_blocks;
  // The table latched when the component's first scan began; a component
  // that no scan reached has none, and only zero coefficients to scale.
  const JQUANT_TBL* table = s.dequantise ? s.component->quant_table : nullptr;
  int32_t* out = s.out;
  for (JDIMENSION by = 0; by < bh; ++by) {
    JBLOCKARRAY row = (*s.cinfo->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(s.cinfo), s.array, by,
                                                          1, FALSE);
    for (JDIMENSION bx = 0; bx < bw; ++bx, out += 64) {
      const JCOEF* block = row[0][bx];
      if (table == nullptr) {
        for (int r = 0; r < 8; ++r)
          for (int c = 0; c < 8; ++c) out[r + 8 * c] = block[8 * r + c];
      } else {
        for (int r = 0; r < 8; ++r)
          for (int c = 0; c < 8; ++c) out[r + 8 * c] = int32_t(block[8 * r + c]) * int32_t(table->quantval[8 * r + c]);
      }
    }
  }
}

struct StartStep {
  j_decompress_ptr cinfo;
  bool fancy;
};

void start(StartStep& s) {
  s.cinfo->do_fancy_upsampling = s.fancy ? TRUE : FALSE;
  // Set after the header is read, which fills in defaults, and before decompression starts.
  // libjpeg has no conversion from CMYK to RGB, so such files fail in the next call.
  s.cinfo->out_color_space = s.cinfo->num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(s.cinfo);
}

struct RowsStep {
  j_decompress_ptr cinfo;
  JSAMPARRAY rows;
  int count;
  int read;
};

void read_scanlines(RowsStep& s) {
  s.read = 0;
  // libjpeg may return fewer rows than asked for, so this repeats until the batch is full or the
  // image ends.
  while (s.read < s.count && s.cinfo->output_scanline < s.cinfo->output_height)
    s.read += int(jpeg_read_scanlines(s.cinfo, s.rows + s.read, JDIMENSION(s.count - s.read)));
}

// Reads on to the end-of-image marker, so jpeg_handle_marker can still be called from here.
void finish_decompress(jpeg_decompress_struct& cinfo) { jpeg_finish_decompress(&cinfo); }

// Huffman coding spends at least one bit on every block (its DC term, in the
// first scan), so a complete file is at least blocks / 8 bytes long. A header
// declaring more than 64 times what the file could hold is refused before
// libjpeg allocates for it: a few hundred bytes can otherwise declare
// 65000 x 65000 pixels and gigabytes of coefficients. Cut files that keep a
// sixty-fourth of their data still decode. Arithmetic coding can spend less
// than a bit per block, so it is not held to this.
bool declares_more_than_it_holds(const jpeg_decompress_struct& cinfo, std::FILE* file) {
  struct stat st;
  if (cinfo.arith_code || ::fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  double blocks = 0;
  for (int k = 0; k < cinfo.num_components; ++k)
    blocks += double(cinfo.comp_info[k].width_in_blocks) * double(cinfo.comp_info[k].height_in_blocks);
  // One component of 65000 x 65000 pixels has 8125 x 8125 blocks, about 8.25 million bytes at a
  // bit each, so a file of 128936 bytes or fewer is refused.
  return blocks / 8 > 64.0 * double(st.st_size);
}

char* r_copy(const char* text, std::size_t length) {
  char* copy = cpp11::safe[R_alloc](length + 1, 1);
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

}  // namespace

MarkerStore::~MarkerStore() {
  // An entry is counted only once its malloc has succeeded, so the first count texts are exactly
  // those to free.
  for (int i = 0; i < count; ++i) std::free(held[i].text);
}

Decoder::Decoder(const char* path, int flags) : path_(path) {
  file_.reset(std::fopen(path, "rb"));
  if (!file_) fail("unable to open file " + path_);
  d_ = new_decompressor();
  if (!create(*d_)) fail_from_library();
  // Has to precede begin, whose header read may already call jpeg_handle_marker, which finds the
  // store here.
  d_->cinfo.client_data = &markers_;
  jpeg_global.marker_count = 0;
  BeginStep step{&d_->cinfo, file_.get(), (flags & read_markers) != 0};
  if (!guarded(d_->trap, begin, step)) fail_from_library();
  if (declares_more_than_it_holds(d_->cinfo, file_.get())) {
    // Built before release, which destroys the cinfo it quotes.
    const std::string message = "cannot read " + path_ + ": its header declares " +
                                std::to_string(d_->cinfo.image_width) + " x " + std::to_string(d_->cinfo.image_height) +
                                " pixels, far more than the file can hold";
    release();
    fail(message);
  }

  // Tables are packed: if slot 0 is empty, the table of slot 1 becomes entry 0. They are
  // transposed to column-major like the blocks.
  jpeg_global.qtable_count = 0;
  for (int slot = 0; slot < 2; ++slot) {
    const JQUANT_TBL* table = d_->cinfo.quant_tbl_ptrs[slot];
    if (table == nullptr) continue;
    int32_t* out = jpeg_global.qtable[jpeg_global.qtable_count++];
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) out[r + 8 * c] = table->quantval[8 * r + c];
  }
  jpeg_global.components = d_->cinfo.num_components;
}

void Decoder::read_coefficients() {
  CoefficientStep step{&d_->cinfo, nullptr};
  if (!guarded(d_->trap, read_all_coefficients, step)) fail_from_library();
  arrays_ = step.arrays;
  if (d_->cinfo.num_components > JPEG_MAX_COMPONENTS) {
    release();
    fail("too many components");
  }
  jpeg_global.width = int32_t(d_->cinfo.image_width);
  jpeg_global.height = int32_t(d_->cinfo.image_height);
  for (int k = 0; k < d_->cinfo.num_components; ++k) {
    jpeg_global.blocks_wide[k] = int32_t(d_->cinfo.comp_info[k].width_in_blocks);
    jpeg_global.blocks_high[k] = int32_t(d_->cinfo.comp_info[k].height_in_blocks);
  }
}

// Needs read_coefficients first, which sets arrays_, and room in out for 64 integers per block of
// component k.
void Decoder::copy_component(int k, int32_t* out, bool dequantise) {
  CopyStep step{&d_->cinfo, arrays_[k], &d_->cinfo.comp_info[k], out, dequantise};
  if (!guarded(d_->trap, copy_blocks, step)) fail_from_library();
}

void Decoder::start_pixels(bool fancy) {
  StartStep step{&d_->cinfo, fancy};
  if (!guarded(d_->trap, start, step)) fail_from_library();
  channels_ = d_->cinfo.output_components;
  jpeg_global.width = int32_t(d_->cinfo.output_width);
  jpeg_global.height = int32_t(d_->cinfo.output_height);
}

int Decoder::read_rows(unsigned char** rows, int count) {
  RowsStep step{&d_->cinfo, rows, count, 0};
  if (!guarded(d_->trap, read_scanlines, step)) fail_from_library();
  return step.read;
}

void Decoder::finish() {
  if (!guarded(d_->trap, finish_decompress, d_->cinfo)) fail_from_library();
  // Closes the file before any R allocation or warning can throw. The texts survive because
  // markers_ is a member of the Decoder itself.
  release();
  for (int i = 0; i < markers_.count; ++i) {
    const CapturedMarker& m = markers_.held[i];
    jpeg_global.marker_text[i] = r_copy(m.text, m.length);
    jpeg_global.marker_name[i] = r_copy(m.name, std::strlen(m.name));
  }
  // Set after the copies, so a failed allocation leaves the count at the constructor's 0.
  jpeg_global.marker_count = markers_.count;
  if (markers_.skipped) warn("too many markers - skipped marker in jpeg file");
}

void Decoder::release() {
  d_.reset();
  file_.reset();
}

void Decoder::fail_from_library() {
  // The interrupt and the message are copied out first because release destroys the trap holding
  // them. A pending interrupt is rethrown in preference to the libjpeg message.
  const std::exception_ptr interrupt = d_->trap.interrupt;
  std::string message = "cannot read " + path_ + ": " + d_->trap.message;
  release();
  if (interrupt) std::rethrow_exception(interrupt);
  fail(message);
}

}  // namespace quorvel::jpeg

using namespace quorvel::jpeg;

int jpeg_getc(jpeg_decompress_struct* cinfo) {
  jpeg_source_mgr* src = cinfo->src;
  // Refills an empty buffer. A refill returning FALSE asks to suspend, which this reader cannot
  // do, so it becomes an error.
  if (src->bytes_in_buffer == 0 && !(*src->fill_input_buffer)(cinfo)) ERREXIT(cinfo, JERR_CANT_SUSPEND);
  src->bytes_in_buffer--;
  return GETJOCTET(*src->next_input_byte++);
}

int jpeg_handle_marker(jpeg_decompress_struct* cinfo) {
  MarkerStore* store = static_cast<MarkerStore*>(cinfo->client_data);
  const int code = cinfo->unread_marker;
  // Registered only for COM and APP1..APP15, so the name fits.
  char name[8] = "COM";
  if (code != JPEG_COM) std::snprintf(name, sizeof name, "APP%d", (code - JPEG_APP0) & 15);
  // Read in its own statement because the order of two calls within one expression is unspecified.
  // Bytes 1 and 2 give length 258, a payload of 256.
  const int high = jpeg_getc(cinfo);
  const int length = 256 * high + jpeg_getc(cinfo);
  // A length of 0 or 1 would make the payload size below wrap to a huge number.
  if (length < 2) {
    char text[96];
    std::snprintf(text, sizeof text, "%s marker with length field %d (the field counts itself: at least 2)", name,
                  length);
    trap_fail(reinterpret_cast<j_common_ptr>(cinfo), text);
  }
  const std::size_t payload = std::size_t(length - 2);
  if (store == nullptr || store->count >= JPEG_MAX_MARKERS) {
    // The payload is consumed even when dropped, since libjpeg looks for the next marker right
    // after it.
    for (std::size_t i = 0; i < payload; ++i) jpeg_getc(cinfo);
    if (store != nullptr) store->skipped = true;
    return TRUE;
  }
  char* text = static_cast<char*>(std::malloc(payload + 1));
  if (text == nullptr) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  // The store takes ownership before the payload is read, so the text is still freed if jpeg_getc
  // fails midway.
  CapturedMarker& m = store->held[store->count++];
  m.text = text;
  m.length = payload;
  std::memcpy(m.name, name, sizeof name);
  for (std::size_t i = 0; i < payload; ++i) {
    const int byte = jpeg_getc(cinfo);
    // Zero bytes become spaces so that the text does not end early as a C string.
    text[i] = byte == 0 ? ' ' : char(byte);
  }
  text[payload] = '\0';
  return TRUE;
}

int jpeg_do_read(const char* path, int flags) {
  Decoder decoder(path, flags);
  if (flags & read_coefficients) {
    decoder.read_coefficients();
    for (int k = 0; k < jpeg_global.components; ++k) {
      // Widened before multiplying: 8192 x 8192 blocks of 64 are 2^32 values, too many for an int.
      const std::size_t n = std::size_t(jpeg_global.blocks_wide[k]) * std::size_t(jpeg_global.blocks_high[k]) * 64;
      jpeg_global.coef[k] = reinterpret_cast<int32_t*>(cpp11::safe[R_alloc](n, sizeof(int32_t)));
      decoder.copy_component(k, jpeg_global.coef[k], (flags & read_dequantised) != 0);
    }
  } else {
    decoder.start_pixels((flags & read_fancy) != 0);
    const std::size_t row_bytes = std::size_t(jpeg_global.width) * std::size_t(decoder.channels());
    jpeg_global.pixels =
        reinterpret_cast<unsigned char*>(cpp11::safe[R_alloc](row_bytes * std::size_t(jpeg_global.height), 1));
    unsigned char* rows[16];
    for (int done = 0; done < jpeg_global.height;) {
      // A height of 40 is read in batches of 16, 16 and 8, with a chance to interrupt after each.
      const int batch = std::min(16, jpeg_global.height - done);
      for (int r = 0; r < batch; ++r) rows[r] = jpeg_global.pixels + std::size_t(done + r) * row_bytes;
      const int read = decoder.read_rows(rows, batch);
      if (read == 0) break;
      done += read;
      cpp11::check_user_interrupt();
    }
  }
  decoder.finish();
  return 0;
}
