// The output side shared by both JPEG writers: libjpeg's stdio destination
// on an OutputFile (core/output_file.h), put in place only when the whole
// file was written. A fatal libjpeg error
// becomes a quorvel::error ("cannot write <path>: <libjpeg's message>")
// after the compressor is destroyed and the temporary file removed.
#pragma once

#include "codecs/jpeg/guard.h"
#include "core/output_file.h"

#include <string>

namespace quorvel::jpeg {

class Encoder {
 public:
  // Creates the output file (failing with `open_failure` when it cannot;
  // `may_replace` as for OutputFile) and a compressor writing into it.
  Encoder(const char* path, const std::string& open_failure, bool may_replace);
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  j_compress_ptr cinfo() { return &c_->cinfo; }

  // Runs a step that calls libjpeg, guarded (see guard.h).
  template <class Data>
  void run(void (*step)(Data&), Data& data) {
    if (!guarded(c_->trap, step, data)) fail_from_library();
  }

  // Destroys the compressor and puts the file in place.
  void commit();

 private:
  [[noreturn]] void fail_from_library();

  std::string path_;
  OutputFile out_;
  Compressor c_;
};

}  // namespace quorvel::jpeg
