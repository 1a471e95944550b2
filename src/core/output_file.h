// Output files that are written whole or not at all.
//
// The usual way: the bytes go to a temporary file with a short name of its
// own (".qv-XXXXXX") in the target's directory; once every write, the final
// flush and an fsync have succeeded it takes the target's name in one step,
// and the directory is synced after. Where the caller did not permit
// replacing, that step refuses a name that exists by then (renameat2 with
// RENAME_NOREPLACE, or link + unlink where the file system lacks it), so of
// several writers racing for one new name exactly one wins. A failed or
// abandoned write leaves an existing target as it was and no temporary file.
//
// A target that is a link keeps the link: the file it names is replaced. One
// that is no regular file (a device, a pipe) or a link to nothing is written
// through, as a plain open would.
//
// In place: where a rename would change what the file is (it has more than
// one link, another owner or group, or other ACLs or extended attributes,
// security labels among them, than a new file gets) or is not permitted (the
// directory may not be changed), the existing file is overwritten instead.
// The whole output is kept in memory until commit, so nothing of the old file
// changes before the encoder has finished (an interrupt or an error up to
// then leaves it whole); commit reserves the space (posix_fallocate to the
// larger of the old and new size), writes, truncates and fsyncs. This path is
// not crash-atomic: a crash or power loss during commit can leave a mixture
// of old and new bytes. Its full-disk guarantee holds only where the file
// system reserves the blocks an overwrite needs; copy-on-write file systems
// (btrfs, ZFS) allocate anew on every overwrite and may still fail midway.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace quorvel {

class OutputFile {
 public:
  // `may_replace` false: the target must not exist when the file takes its
  // name (commit fails with EEXIST otherwise).
  explicit OutputFile(std::string target, bool may_replace = true);
  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file (mode: the target's own, or what a new file
  // gets), or the memory buffer and the open target of the in-place path.
  // Null when it cannot; errno tells why.
  std::FILE* open();
  std::FILE* stream() const { return stream_; }

  // Puts the written bytes in place (see above). False, with errno set and
  // any temporary file removed, if anything written was lost.
  bool commit();

  const std::string& target() const { return target_; }
  bool in_place() const { return target_fd_ >= 0; }

 private:
  void discard();
  bool commit_in_place();
  bool commit_by_rename();
  bool rename_would_change(int temporary_fd) const;
  std::FILE* open_in_place();

  std::string target_;
  bool may_replace_;
  std::string replaced_;  // the target, or the file its link names
  std::string temporary_;
  bool through_ = false;  // written straight into a device, pipe or dangling link
  int target_fd_ = -1;    // in place: the open target
  struct Memory {
    std::vector<unsigned char> bytes;
    long long position = 0;
  } memory_;  // in place: the bytes, until commit
  std::FILE* stream_ = nullptr;
};

// Whether a file name exists: lstat, so a link to nothing exists, and so does
// a file nobody may read.
bool name_exists(const char* path);

// "<path> already exists. Use overwrite=TRUE to replace it."
std::string already_exists(const std::string& path);

// "cannot write <path>: <reason>", the reason from errno; a name taken by
// another writer in the meantime (EEXIST) gives already_exists(path).
std::string write_failure(const std::string& path);

}  // namespace quorvel
