#include "codecs/jpeg/guard.h"
#include "core/interrupt.h"

#include <cstring>

namespace quorvel::jpeg {

namespace {

void trap_error_exit(j_common_ptr cinfo) {
  ErrorTrap* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, trap->message);
  std::longjmp(trap->jump, 1);
}

// libjpeg calls this once per row of blocks of every scan, and once per
// call for rows. The poll may throw, which must not cross libjpeg's frames:
// what it throws is kept and the call leaves like a fatal error.
void watch_decompression(j_common_ptr cinfo) {
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > max_scans) {
    char text[64];
    std::snprintf(text, sizeof text, "the file has more than %d scans", max_scans);
    trap_fail(cinfo, text);
  }
  ErrorTrap* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
  try {
    poll_interrupt();
  } catch (...) {
    trap->interrupt = std::current_exception();
  }
  if (trap->interrupt) trap_fail(cinfo, "interrupted");
}

void create_decompress(Decompression& d) {
  jpeg_create_decompress(&d.cinfo);
  d.progress.progress_monitor = watch_decompression;
  d.cinfo.progress = &d.progress;
}
void create_compress(Compression& c) { jpeg_create_compress(&c.cinfo); }

}  // namespace

jpeg_error_mgr* install_trap(ErrorTrap& trap) {
  jpeg_error_mgr* err = jpeg_std_error(&trap.pub);
  trap.pub.error_exit = trap_error_exit;
  trap.message[0] = '\0';
  return err;
}

void trap_fail(j_common_ptr cinfo, const char* text) {
  ErrorTrap* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
  std::snprintf(trap->message, sizeof trap->message, "%s", text);
  std::longjmp(trap->jump, 1);
}

// The codec's only setjmp. Nothing in this frame needs destroying, and
// nothing here is read after the jump.
__attribute__((noinline)) bool run_guarded(ErrorTrap& trap, void (*step)(void*), void* data) {
  // setjmp returns 0 when first called and 1 when a trap function jumps back.
  if (setjmp(trap.jump) != 0) return false;
  step(data);
  return true;
}

Decompressor new_decompressor() {
  Decompressor d(new Decompression);
  // Installed before create, because creation itself reports errors through cinfo.err.
  d->cinfo.err = install_trap(d->trap);
  return d;
}

Compressor new_compressor() {
  Compressor c(new Compression);
  c->cinfo.err = install_trap(c->trap);
  return c;
}

bool create(Decompression& d) { return guarded(d.trap, create_decompress, d); }
bool create(Compression& c) { return guarded(c.trap, create_compress, c); }

}  // namespace quorvel::jpeg
