/*
 * Tests the two ways OutputFile puts new contents under a name: a temporary file in the target's
 * directory that commit() renames over it, or a rewrite of the target in place where a rename
 * would change its identity or is not permitted. The order of use is construct, open(), write to
 * the stream, commit(); without a commit a regular target keeps its old contents. Each test that
 * writes does so in its own ScratchDir, and many count its entries to catch leftover temporaries.
 * Cases that need another user, a size limit or competing writers run in forked children, which
 * report through exit codes.
 */
#include "core/output_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

// Owns a fresh directory for one test and deletes it with everything inside.
struct ScratchDir {
  std::string path;
  ScratchDir() {
    char pattern[] = "/tmp/quorvel-output-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  // Permissions are restored first because a test may have made the directory read-only, which
  // would stop rm from unlinking its entries.
  ~ScratchDir() {
    ::chmod(path.c_str(), 0700);
    std::system(("rm -rf '" + path + "'").c_str());
  }
  // Counts hidden names too, so a leftover .qv- temporary shows up as an extra entry.
  int entries() const {
    int n = 0;
    DIR* d = ::opendir(path.c_str());
    while (dirent* e = ::readdir(d)) n += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
    ::closedir(d);
    return n;
  }
};

// A missing file also yields "", so this cannot tell absent from empty.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is destroyed at the end of the statement, so the text is on file before the
// next line runs.
void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(OutputFile, CommitReplacesTheTargetWhole) {
  ScratchDir dir;
  const std::string target = dir.path + "/image.bin";
  put(target, "old contents");
  ::chmod(target.c_str(), 0640);
  quorvel::OutputFile file(target);
  std::FILE* out = file.open();
  ASSERT_NE(out, nullptr);
  std::fputs("new", out);
  EXPECT_EQ(contents(target), "old contents");  // untouched until the commit
  EXPECT_TRUE(file.commit());
  EXPECT_EQ(contents(target), "new");
  EXPECT_EQ(dir.entries(), 1);
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The rename puts a new file under the name, so the old mode survives only if it is carried over
  // to the temporary.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(OutputFile, AnAbandonedWriteLeavesTheTargetAndNoTemporaryFile) {
  ScratchDir dir;
  const std::string target = dir.path + "/image.bin";
  put(target, "keep me");
  {
    // The inner scope ends the object's life before the checks, so its destructor has to clean up
    // the temporary.
    quorvel::OutputFile file(target);
    std::FILE* out = file.open();
    ASSERT_NE(out, nullptr);
    std::fputs("partial", out);
  }
  EXPECT_EQ(contents(target), "keep me");
  EXPECT_EQ(dir.entries(), 1);
}

TEST(OutputFile, AnUnwritableDirectoryIsReportedWithItsReason) {
  // Root bypasses the permission bits, so the 0500 directory below would not stop it.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  ScratchDir dir;
  ::chmod(dir.path.c_str(), 0500);
  quorvel::OutputFile file(dir.path + "/image.bin");
  EXPECT_EQ(file.open(), nullptr);
  EXPECT_NE(quorvel::write_failure(file.target()).find("Permission denied"), std::string::npos);
}

TEST(OutputFile, AFailedCommitLeavesTheTargetAsItWas) {
  ScratchDir dir;
  const std::string target = dir.path + "/image.bin";
  put(target, "keep me");
  quorvel::OutputFile file(target);
  std::FILE* out = file.open();
  ASSERT_NE(out, nullptr);
  std::fputs("new", out);
  // Take the temporary file away, so that the final rename fails.
  std::system(("rm -f '" + dir.path + "'/.qv-*").c_str());
  EXPECT_FALSE(file.commit());
  EXPECT_EQ(contents(target), "keep me");
  EXPECT_EQ(dir.entries(), 1);
}

// Renaming over the link would replace the link itself and leave real.bin old, so the link must be
// resolved first.
TEST(OutputFile, ALinkStaysALinkAndItsFileIsReplaced) {
  ScratchDir dir;
  const std::string file = dir.path + "/real.bin", link = dir.path + "/link.bin";
  put(file, "old");
  ASSERT_EQ(::symlink("real.bin", link.c_str()), 0);
  quorvel::OutputFile out(link);
  std::FILE* stream = out.open();
  ASSERT_NE(stream, nullptr);
  std::fputs("new", stream);
  ASSERT_TRUE(out.commit());
  // lstat looks at the link; stat would follow it and hide the difference.
  struct stat st;
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(contents(file), "new");
  EXPECT_EQ(dir.entries(), 2);
}

TEST(OutputFile, APipeIsWrittenInPlaceAndStaysAPipe) {
  ScratchDir dir;
  const std::string pipe = dir.path + "/pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Non-blocking, so this open returns without a writer. With a reader present, the writer's open
  // does not wait either.
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  quorvel::OutputFile out(pipe);
  std::FILE* stream = out.open();
  ASSERT_NE(stream, nullptr);
  std::fputs("through", stream);
  ASSERT_TRUE(out.commit());
  char got[16] = {};
  // 7 is the length of "through"; the zeroed buffer supplies the terminator that read does not
  // add.
  EXPECT_EQ(::read(reader, got, sizeof got), 7);
  EXPECT_STREQ(got, "through");
  ::close(reader);
  struct stat st;
  ASSERT_EQ(::stat(pipe.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(dir.entries(), 1);
}

// On failure it records a test failure and returns a zeroed struct, so the caller's comparisons
// still run on defined values.
struct stat status(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// Callers inspect errno after a false result, so nothing that could change it may come between
// commit() and the return. The result of fputs is ignored, which leaves write errors for commit()
// to report.
bool write_and_commit(quorvel::OutputFile& file, const std::string& text) {
  std::FILE* out = file.open();
  if (out == nullptr) return false;
  std::fputs(text.c_str(), out);
  return file.commit();
}

TEST(OutputFile, ANameOfNameMaxBytesCanBeWritten) {
  ScratchDir dir;
  // 255 bytes is the usual limit for one name. A temporary named by appending to the target's own
  // name would exceed it, from 250 with as few as six extra characters.
  for (int length : {250, 255}) {
    const std::string target = dir.path + "/" + std::string(std::size_t(length - 4), 'n') + ".png";
    quorvel::OutputFile file(target);
    ASSERT_TRUE(write_and_commit(file, "new")) << length << ": " << quorvel::write_failure(target);
    EXPECT_EQ(contents(target), "new");
    ::unlink(target.c_str());
  }
  EXPECT_EQ(dir.entries(), 0);
}

TEST(OutputFile, WithoutPermissionToReplaceANameTakenMeanwhileIsRefused) {
  ScratchDir dir;
  const std::string target = dir.path + "/image.bin", link = dir.path + "/dangling.bin";
  // The false argument withholds permission to replace. The name is still free at open(), so the
  // refusal has to come from commit().
  quorvel::OutputFile file(target, false);
  std::FILE* out = file.open();
  ASSERT_NE(out, nullptr);
  std::fputs("mine", out);
  put(target, "theirs");  // another writer got there first
  EXPECT_FALSE(file.commit());
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(quorvel::write_failure(target), quorvel::already_exists(target));
  EXPECT_EQ(contents(target), "theirs");
  // A link to nothing is a name that exists.
  ASSERT_EQ(::symlink("nowhere", link.c_str()), 0);
  EXPECT_TRUE(quorvel::name_exists(link.c_str()));
  quorvel::OutputFile through_link(link, false);
  EXPECT_FALSE(write_and_commit(through_link, "mine"));
  EXPECT_EQ(errno, EEXIST);
  char buffer[16] = {};
  // The link must still read "nowhere", 7 bytes; readlink adds no terminator, hence the zeroed
  // buffer and the size less one.
  EXPECT_EQ(::readlink(link.c_str(), buffer, sizeof buffer - 1), 7);
  // Both OutputFile objects are still alive here, so the failed commits themselves must have
  // removed their temporaries.
  EXPECT_EQ(dir.entries(), 2);
  EXPECT_FALSE(quorvel::name_exists((dir.path + "/nowhere").c_str()));
}

TEST(OutputFile, OfSixProcessesRacingForANewNameExactlyOneWins) {
  ScratchDir dir;
  const std::string target = dir.path + "/image.bin";
  // A pipe serves as starting gate: the children block reading it, and closing the last write end
  // releases them all at once.
  int barrier[2];
  ASSERT_EQ(::pipe(barrier), 0);
  std::vector<pid_t> children;
  for (int k = 0; k < 6; ++k) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child closes its copy of the write end, since an open copy would keep end-of-file from
    // ever arriving. It leaves through _exit, so it neither returns into the test runner nor
    // flushes the parent's buffers.
    if (pid == 0) {
      ::close(barrier[1]);
      quorvel::OutputFile file(target, false);
      std::FILE* out = file.open();
      if (out == nullptr) ::_exit(3);
      std::fprintf(out, "writer %d", k);
      char c;
      while (::read(barrier[0], &c, 1) > 0) {
      }  // every racer has passed its checks and written
      ::_exit(file.commit() ? 0 : errno == EEXIST ? 1 : 2);
    }
    children.push_back(pid);
  }
  ::close(barrier[0]);
  ::usleep(100000);
  ::close(barrier[1]);
  int won = 0, refused = 0;
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    won += WEXITSTATUS(status) == 0;
    refused += WEXITSTATUS(status) == 1;
  }
  // One winner plus five EEXIST refusals account for all six, so no child ended with code 2
  // (another commit error) or 3 (open failed).
  EXPECT_EQ(won, 1);
  EXPECT_EQ(refused, 5);
  EXPECT_EQ(contents(target).rfind("writer ", 0), 0u);
  EXPECT_EQ(dir.entries(), 1);
}

// Targets whose identity a rename would change: rewritten in place, same
// inode, same links, owner and attributes.
TEST(OutputFile, AFileWithTwoLinksIsRewrittenInPlace) {
  ScratchDir dir;
  const std::string target = dir.path + "/image.bin", other = dir.path + "/other.bin";
  // The old text is longer than the new, so a rewrite that forgot to truncate would leave a tail
  // behind.
  put(target, "a much longer old content");
  ::chmod(target.c_str(), 0640);
  ASSERT_EQ(::link(target.c_str(), other.c_str()), 0);
  const ino_t inode = status(target).st_ino;
  quorvel::OutputFile file(target);
  std::FILE* out = file.open();
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(file.in_place());
  std::fputs("new", out);
  EXPECT_EQ(contents(target), "a much longer old content");  // untouched until the commit
  ASSERT_TRUE(file.commit());
  // Read through the second name: after a rename it would still show the old content.
  EXPECT_EQ(contents(other), "new");
  EXPECT_EQ(status(target).st_ino, inode);
  EXPECT_EQ(status(target).st_nlink, 2u);
  EXPECT_EQ(status(target).st_mode & 0777, 0640u);
  EXPECT_EQ(dir.entries(), 2);
}

TEST(OutputFile, ExtendedAttributesAreKeptByWritingInPlace) {
  ScratchDir dir;
  const std::string target = dir.path + "/image.bin";
  put(target, "old");
  // Some file systems do not support user attributes, and there the case cannot be set up.
  if (::setxattr(target.c_str(), "user.quorvel", "label", 5, 0) != 0) GTEST_SKIP() << "no user attributes here";
  const ino_t inode = status(target).st_ino;
  quorvel::OutputFile file(target);
  // Here the new content is longer than the old, the opposite of the two-link case.
  ASSERT_TRUE(write_and_commit(file, "new, and longer than before"));
  EXPECT_EQ(contents(target), "new, and longer than before");
  EXPECT_EQ(status(target).st_ino, inode);
  char value[16] = {};
  EXPECT_EQ(::getxattr(target.c_str(), "user.quorvel", value, sizeof value), 5);
  EXPECT_STREQ(value, "label");
  EXPECT_EQ(dir.entries(), 1);
}

// An "old" file in `dir` given to nobody (65534), for the tests run as root.
std::string file_of_nobody(const ScratchDir& dir) {
  const std::string target = dir.path + "/image.bin";
  put(target, "old");
  EXPECT_EQ(::chown(target.c_str(), 65534, 65534), 0);
  return target;
}

// A rename by root would leave a file owned by root; keeping 65534 means the existing inode was
// rewritten.
TEST(OutputFile, AFileOfAnotherOwnerKeepsItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  ScratchDir dir;
  const std::string target = file_of_nobody(dir);
  quorvel::OutputFile file(target);
  ASSERT_TRUE(write_and_commit(file, "new"));
  EXPECT_EQ(contents(target), "new");
  EXPECT_EQ(status(target).st_uid, 65534u);
  EXPECT_EQ(status(target).st_gid, 65534u);
  EXPECT_EQ(dir.entries(), 1);
}

// The exit code of `child` run in a forked process (-1 if it did not exit).
template <class Child>
int in_child(Child&& child) {
  const pid_t pid = ::fork();
  // The child never returns from here. Its test assertions would be lost to the parent, so the
  // outcome travels as the exit code.
  if (pid == 0) ::_exit(child());
  int status_code = 0;
  if (pid < 0 || ::waitpid(pid, &status_code, 0) != pid) return -1;
  return WIFEXITED(status_code) ? WEXITSTATUS(status_code) : -1;
}

TEST(OutputFile, AFileInADirectoryWeMayNotChangeIsRewrittenInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ScratchDir dir;
  const std::string target = file_of_nobody(dir);
  // mkdtemp makes the directory 0700. With 0755 the other user can reach the file but cannot
  // create a temporary beside it.
  ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
  EXPECT_EQ(in_child([&] {
              // The group has to change first, because after setuid the process no longer has the
              // privilege to change it.
              if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 3;
              quorvel::OutputFile file(target);
              return write_and_commit(file, "new") ? 0 : 1;
            }),
            0);
  EXPECT_EQ(contents(target), "new");
  EXPECT_EQ(dir.entries(), 1);
}

// Under a file size limit, with SIGXFSZ ignored, writes past it fail with EFBIG.
int commit_under_size_limit(const std::string& target, std::size_t bytes, rlim_t limit) {
  // A lowered hard limit cannot be raised again without privilege, so it is set in a child and the
  // test process keeps its own.
  return in_child([&] {
    // By default this signal ends the process; ignored, the write fails and errno can be examined.
    std::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit r = {limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &r);
    quorvel::OutputFile file(target);
    // Code 1 is the expected EFBIG failure, 2 any other error and 0 a successful commit.
    if (!write_and_commit(file, std::string(bytes, 'x'))) return errno == EFBIG ? 1 : 2;
    return 0;
  });
}

TEST(OutputFile, AFullDiskLeavesTheOldFileWholeOnBothPaths) {
  ScratchDir dir;
  const std::string target = dir.path + "/image.bin", other = dir.path + "/other.bin";
  put(target, "keep me");
  EXPECT_EQ(commit_under_size_limit(target, 1 << 20, 64 << 10), 1);  // by rename
  EXPECT_EQ(contents(target), "keep me");
  EXPECT_EQ(dir.entries(), 1);
  // A second link turns the same target into an in-place case for the next attempt.
  ASSERT_EQ(::link(target.c_str(), other.c_str()), 0);
  EXPECT_EQ(commit_under_size_limit(target, 1 << 20, 64 << 10), 1);  // in place: the reservation fails
  EXPECT_EQ(contents(target), "keep me");
  // Still the 7 bytes of "keep me": a failed reservation must not leave the file extended.
  EXPECT_EQ(status(target).st_size, 7);
  EXPECT_EQ(dir.entries(), 2);
  EXPECT_EQ(commit_under_size_limit(target, 1000, 64 << 10), 0);  // and a file that fits is written
  // Read through the other link, which confirms that the successful write also went in place.
  EXPECT_EQ(contents(other), std::string(1000, 'x'));
}

TEST(OutputFile, CommitWithoutOpenFails) {
  quorvel::OutputFile file("/tmp/never-opened");
  EXPECT_FALSE(file.commit());
}

}  // namespace
