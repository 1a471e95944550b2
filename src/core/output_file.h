// Output files that are written whole or not at all: the bytes go to a
// temporary file beside the target, which replaces the target only once every
// write and the final close have succeeded. A failed or abandoned write leaves
// an existing target as it was and no temporary file behind. A target that
// is a link keeps the link (the file it names is replaced); one that is no
// regular file (a device, a pipe) is written in place.
#pragma once

#include <cstdio>
#include <string>

namespace quorvel {

class OutputFile {
 public:
  explicit OutputFile(std::string target);
  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file in the target's directory, with the mode a
  // new file would get (or the target's own, when it exists). Null when it
  // cannot be created; errno tells why.
  std::FILE* open();
  std::FILE* stream() const { return stream_; }

  // Flushes, closes and renames over the target. False, with errno set and
  // the temporary file removed, if anything written was lost.
  bool commit();

  const std::string& target() const { return target_; }

 private:
  void discard();

  std::string target_;
  std::string replaced_;  // the target, or the file its link names
  std::string temporary_;
  bool in_place_ = false;
  std::FILE* stream_ = nullptr;
};

// "cannot write <path>: <reason>", the reason from errno.
std::string write_failure(const std::string& path);

}  // namespace quorvel
