/*
 * Opens the output first, then a compressor whose stdio destination is that stream; creation and
 * attachment both run under the trap, so a libjpeg failure surfaces as an exception.
 */
#include "codecs/jpeg/encode.h"

namespace quorvel::jpeg {

namespace {

struct DestinationStep {
  j_compress_ptr cinfo;
  std::FILE* file;
};

void attach(DestinationStep& s) { jpeg_stdio_dest(s.cinfo, s.file); }

}  // namespace

Encoder::Encoder(const char* path, const std::string& open_failure, bool may_replace)
    : path_(path), out_(path, may_replace) {
  if (out_.open() == nullptr) fail(open_failure);
  c_ = new_compressor();
  if (!create(*c_)) fail_from_library();
  DestinationStep step{&c_->cinfo, out_.stream()};
  run(attach, step);
}

void Encoder::commit() {
  c_.reset();
  if (!out_.commit()) fail(write_failure(path_));
}

void Encoder::fail_from_library() {
  // Copied out before the reset, which frees the trap holding it.
  const std::string message = "cannot write " + path_ + ": " + c_->trap.message;
  c_.reset();
  fail(message);
}

}  // namespace quorvel::jpeg
