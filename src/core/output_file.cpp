#include "core/output_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

std::string directory_of(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_name(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t new_file_mode(const std::string& target) {
  struct stat existing;
  if (::stat(target.c_str(), &existing) == 0) return existing.st_mode & 07777;
  // The library starts no threads, so reading the umask this way is safe.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

OutputFile::OutputFile(std::string target) : target_(std::move(target)) {}

OutputFile::~OutputFile() { discard(); }

std::FILE* OutputFile::open() {
  discard();
  struct stat file, link;
  const bool exists = ::stat(target_.c_str(), &file) == 0;  // through links
  const bool is_link = ::lstat(target_.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  // A device, a pipe or a link to nothing has no file to replace: it is
  // written in place, as a plain open would.
  if ((exists && !S_ISREG(file.st_mode)) || (is_link && !exists)) {
    stream_ = std::fopen(target_.c_str(), "wb");
    in_place_ = stream_ != nullptr;
    return stream_;
  }
  // A link stays a link: the file it names is the one replaced.
  replaced_ = target_;
  if (is_link) {
    char* resolved = ::realpath(target_.c_str(), nullptr);
    if (resolved == nullptr) return nullptr;
    replaced_ = resolved;
    std::free(resolved);
  }
  std::string pattern = directory_of(replaced_) + "/." + base_name(replaced_) + ".XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return nullptr;
  temporary_ = pattern;
  if (::fchmod(fd, new_file_mode(replaced_)) != 0 || (stream_ = ::fdopen(fd, "wb")) == nullptr) {
    const int saved = errno;
    ::close(fd);
    discard();
    errno = saved;
    return nullptr;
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
  // fclose reports a failed final write, for example a full disk.
  if (std::fclose(stream_) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  stream_ = nullptr;
  if (in_place_) {
    in_place_ = false;
    errno = saved;
    return ok;
  }
  if (ok && std::rename(temporary_.c_str(), replaced_.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (ok) {
    temporary_.clear();
    return true;
  }
  discard();
  errno = saved;
  return false;
}

void OutputFile::discard() {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  in_place_ = false;
  if (!temporary_.empty()) std::remove(temporary_.c_str());
  temporary_.clear();
}

std::string write_failure(const std::string& path) {
  return "cannot write " + path + ": " + std::strerror(errno);
}

}  // namespace quorvel
