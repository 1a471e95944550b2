#include "core/output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <new>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace quorvel {

namespace {

std::string directory_of(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

mode_t new_file_mode(const std::string& target) {
  struct stat existing;
  if (::stat(target.c_str(), &existing) == 0) return existing.st_mode & 07777;
  // The library starts no threads, so reading the umask this way is safe.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// A file's extended attributes, ACLs and security labels among them: name to
// value. False when they could not be read.
using Attributes = std::map<std::string, std::string>;

template <class List, class Get>
bool read_attributes(List&& list, Get&& get, Attributes& out) {
  ssize_t n = list(nullptr, 0);
  if (n < 0) return errno == ENOTSUP;  // a file system without them
  std::string names(std::size_t(n), '\0');
  if ((n = list(names.data(), names.size())) < 0) return false;
  for (std::size_t at = 0; at < std::size_t(n); at += std::strlen(names.c_str() + at) + 1) {
    const char* name = names.c_str() + at;
    ssize_t length = get(name, nullptr, 0);
    if (length < 0) return false;
    std::string value(std::size_t(length), '\0');
    if ((length = get(name, value.data(), value.size())) < 0) return false;
    value.resize(std::size_t(length));
    out[name] = value;
  }
  return true;
}

bool same_attributes(const std::string& path, int fd) {
  Attributes old_file, new_file;
  const char* p = path.c_str();
  const bool read_old = read_attributes([&](char* b, std::size_t n) { return ::llistxattr(p, b, n); },
                                        [&](const char* a, void* b, std::size_t n) { return ::lgetxattr(p, a, b, n); },
                                        old_file);
  const bool read_new = read_attributes([&](char* b, std::size_t n) { return ::flistxattr(fd, b, n); },
                                        [&](const char* a, void* b, std::size_t n) { return ::fgetxattr(fd, a, b, n); },
                                        new_file);
  // Attributes that cannot be read might be lost: the file is kept instead.
  return read_old && read_new && old_file == new_file;
}

// Renames `from` to `to` unless `to` exists, in one step.
int take_new_name(const std::string& from, const std::string& to) {
#ifdef SYS_renameat2
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  // A file system without RENAME_NOREPLACE: link() refuses an existing name
  // just as well, and the temporary name goes after.
  if (::link(from.c_str(), to.c_str()) != 0) return -1;
  ::unlink(from.c_str());
  return 0;
}

// Makes a rename durable. Best effort: the file is in place and visible by
// now, so a directory that cannot be synced does not make the write fail.
void sync_directory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

OutputFile::OutputFile(std::string target, bool may_replace)
    : target_(std::move(target)), may_replace_(may_replace) {}

OutputFile::~OutputFile() { discard(); }

std::FILE* OutputFile::open() {
  discard();
  struct stat file, link;
  const bool exists = ::stat(target_.c_str(), &file) == 0;  // through links
  const bool is_link = ::lstat(target_.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  replaced_ = target_;
  if (may_replace_) {
    // A device, a pipe or a link to nothing has no file to replace: it is
    // written through, as a plain open would.
    if ((exists && !S_ISREG(file.st_mode)) || (is_link && !exists)) {
      stream_ = std::fopen(target_.c_str(), "wb");
      through_ = stream_ != nullptr;
      return stream_;
    }
    // A link stays a link: the file it names is the one replaced.
    if (is_link) {
      char* resolved = ::realpath(target_.c_str(), nullptr);
      if (resolved == nullptr) return nullptr;
      replaced_ = resolved;
      std::free(resolved);
    }
  }
  // A short name of its own: one built from the target's could pass NAME_MAX.
  std::string pattern = directory_of(replaced_) + "/.qv-XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    // A directory we may not change: an existing file can still be rewritten.
    if (may_replace_ && exists && (errno == EACCES || errno == EPERM)) return open_in_place();
    return nullptr;
  }
  temporary_ = pattern;
  if (::fchmod(fd, new_file_mode(replaced_)) != 0) {
    const int saved = errno;
    ::close(fd);
    discard();
    errno = saved;
    return nullptr;
  }
  if (may_replace_ && exists && rename_would_change(fd)) {
    ::close(fd);
    discard();
    return open_in_place();
  }
  if ((stream_ = ::fdopen(fd, "wb")) == nullptr) {
    const int saved = errno;
    ::close(fd);
    discard();
    errno = saved;
  }
  return stream_;
}

bool OutputFile::rename_would_change(int temporary_fd) const {
  struct stat old_file, new_file;
  if (::stat(replaced_.c_str(), &old_file) != 0 || ::fstat(temporary_fd, &new_file) != 0) return false;
  return old_file.st_nlink > 1 || old_file.st_uid != new_file.st_uid || old_file.st_gid != new_file.st_gid ||
         !same_attributes(replaced_, temporary_fd);
}

std::FILE* OutputFile::open_in_place() {
  target_fd_ = ::open(replaced_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (target_fd_ < 0) return nullptr;
  // The encoder writes into memory; the file changes only in commit.
  cookie_io_functions_t io{};
  io.write = [](void* cookie, const char* data, std::size_t size) -> ssize_t {
    Memory& m = *static_cast<Memory*>(cookie);
    try {
      const std::size_t end = std::size_t(m.position) + size;
      if (end > m.bytes.size()) m.bytes.resize(end);  // a seek past the end reads as zeros
      std::memcpy(m.bytes.data() + m.position, data, size);
      m.position = (long long)end;
      return ssize_t(size);
    } catch (const std::bad_alloc&) {
      errno = ENOMEM;
      return -1;
    }
  };
  io.seek = [](void* cookie, off64_t* offset, int whence) -> int {
    Memory& m = *static_cast<Memory*>(cookie);
    const long long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m.position : (long long)m.bytes.size();
    if (base + *offset < 0) {
      errno = EINVAL;
      return -1;
    }
    m.position = base + *offset;
    *offset = m.position;
    return 0;
  };
  memory_ = Memory();
  if ((stream_ = ::fopencookie(&memory_, "wb", io)) == nullptr) {
    const int saved = errno;
    discard();
    errno = saved;
  }
  return stream_;
}

bool OutputFile::commit() {
  if (stream_ == nullptr) {
    errno = EBADF;
    return false;
  }
  bool ok = std::fflush(stream_) == 0 && !std::ferror(stream_);
  int saved = errno;
  // The data reach the disk before the name points at them.
  if (ok && !through_ && !in_place() && ::fsync(::fileno(stream_)) != 0) {
    ok = false;
    saved = errno;
  }
  // fclose reports a failed final write, for example a full disk.
  if (std::fclose(stream_) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  stream_ = nullptr;
  if (through_) {
    through_ = false;
    errno = saved;
    return ok;
  }
  if (ok) ok = in_place() ? commit_in_place() : commit_by_rename();
  else errno = saved;
  saved = errno;
  discard();
  errno = saved;
  return ok;
}

bool OutputFile::commit_by_rename() {
  const int rc = may_replace_ ? std::rename(temporary_.c_str(), replaced_.c_str())
                              : take_new_name(temporary_, replaced_);
  if (rc != 0) return false;
  temporary_.clear();
  sync_directory(directory_of(replaced_));
  return true;
}

bool OutputFile::commit_in_place() {
  const int fd = target_fd_;
  const std::vector<unsigned char>& bytes = memory_.bytes;
  struct stat old_file;
  if (::fstat(fd, &old_file) != 0) return false;
  const off_t old_size = old_file.st_size, new_size = off_t(bytes.size());
  // Reserve first: where that fails, not a byte of the old file has changed.
  if (const off_t reserve = std::max(old_size, new_size); reserve > 0) {
    int e;
    while ((e = ::posix_fallocate(fd, 0, reserve)) == EINTR) {
    }
    if (e != 0 && e != EOPNOTSUPP && e != ENOSYS) {
      struct stat now;
      // Best effort: a failed reservation may have grown the file.
      if (::fstat(fd, &now) == 0 && now.st_size != old_size) {
        const int restored = ::ftruncate(fd, old_size);
        static_cast<void>(restored);
      }
      errno = e;
      return false;
    }
  }
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += std::size_t(n);
  }
  if (::ftruncate(fd, new_size) != 0 || ::fsync(fd) != 0) return false;
  target_fd_ = -1;
  return ::close(fd) == 0;
}

void OutputFile::discard() {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  through_ = false;
  if (target_fd_ >= 0) ::close(target_fd_);
  target_fd_ = -1;
  memory_ = Memory();
  if (!temporary_.empty()) std::remove(temporary_.c_str());
  temporary_.clear();
}

bool name_exists(const char* path) {
  struct stat st;
  return ::lstat(path, &st) == 0;
}

std::string already_exists(const std::string& path) {
  return path + " already exists. Use overwrite=TRUE to replace it.";
}

std::string write_failure(const std::string& path) {
  if (errno == EEXIST) return already_exists(path);
  return "cannot write " + path + ": " + std::strerror(errno);
}

}  // namespace quorvel
