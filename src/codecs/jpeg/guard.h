// libjpeg inside an R call. libjpeg reports a fatal error by calling its
// error_exit, which must not return; ours jumps back to the one setjmp of
// the codec (run_guarded), whose frame holds no C++ object. From there the
// error travels as an ordinary C++ error, so the (de)compressor and the file
// are released by their holders before R sees the message.
#pragma once

#include "core/r_boundary.h"

#include <csetjmp>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include <jpeglib.h>
#include <jerror.h>
// jmorecfg.h defines TRUE and FALSE as macros when R has them only as enum
// constants; R's constants serve libjpeg's boolean as well.
#undef TRUE
#undef FALSE

namespace quorvel::jpeg {

// libjpeg's standard error manager with a way back: a fatal error leaves its
// formatted message here and jumps to `jump`. Warnings and trace messages are
// left to the standard manager.
struct ErrorTrap {
  jpeg_error_mgr pub;  // first member: libjpeg sees only this part
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX + 64];
  // What an interrupt poll threw inside libjpeg: it leaves libjpeg by the
  // jump, and is rethrown once the library object is gone.
  std::exception_ptr interrupt;
};

// jpeg_std_error with our error_exit; returns &trap.pub for cinfo.err.
jpeg_error_mgr* install_trap(ErrorTrap& trap);

// A fatal error of our own, raised from code that libjpeg called (the marker
// processor): leaves `text` as the message and jumps like error_exit.
[[noreturn]] void trap_fail(j_common_ptr cinfo, const char* text);

// Runs step(data) with libjpeg's fatal errors caught: false after one, with
// the message in trap.message. A step leaves by longjmp on an error, so it
// must hold no object with a destructor and must neither throw nor call R.
bool run_guarded(ErrorTrap& trap, void (*step)(void*), void* data);

template <class Data>
bool guarded(ErrorTrap& trap, void (*step)(Data&), Data& data) {
  struct Call {
    void (*step)(Data&);
    Data* data;
  } call{step, &data};
  return run_guarded(trap, [](void* p) {
    Call* c = static_cast<Call*>(p);
    c->step(*c->data);
  }, &call);
}

// Encoders write a few dozen scans at most. Every scan is a pass over all of
// a component's blocks, so a small file of thousands of nearly empty scans
// would keep a reader busy for long: one with more is refused.
inline constexpr int max_scans = 500;

// ---- holders -------------------------------------------------------------------

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A decompressor, its error manager and its progress monitor at a fixed
// address (libjpeg keeps pointers into all three). Zeroed until created, so
// destroying is safe on every path, also when jpeg_create_decompress itself
// failed. The monitor polls for an interrupt and refuses a scan beyond
// max_scans, both by the error path.
struct Decompression {
  jpeg_decompress_struct cinfo{};
  ErrorTrap trap{};
  jpeg_progress_mgr progress{};
};
struct DestroyDecompression {
  void operator()(Decompression* d) const {
    jpeg_destroy_decompress(&d->cinfo);
    delete d;
  }
};
using Decompressor = std::unique_ptr<Decompression, DestroyDecompression>;
Decompressor new_decompressor();

struct Compression {
  jpeg_compress_struct cinfo{};
  ErrorTrap trap{};
};
struct DestroyCompression {
  void operator()(Compression* c) const {
    jpeg_destroy_compress(&c->cinfo);
    delete c;
  }
};
using Compressor = std::unique_ptr<Compression, DestroyCompression>;
Compressor new_compressor();

// jpeg_create_* under the trap (creation allocates and may fail); a
// decompressor gets its progress monitor.
bool create(Decompression& d);
bool create(Compression& c);

}  // namespace quorvel::jpeg
