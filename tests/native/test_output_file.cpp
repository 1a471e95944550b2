/*
 * Drives quorvel::OutputFile through open, write and commit on real files and checks what is left
 * on disk. A test that touches the disk declares its scratch directory first, so the directory is
 * destroyed after the OutputFile, and its entry count shows whether a temporary file was left
 * behind. For a regular target, writes must stay invisible until commit succeeds; without a
 * commit, or after a failed one, the old contents remain. Links and pipes must keep their kind.
 */
#include "core/output_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct ScratchDir {
  std::string path;
  ScratchDir() {
    char pattern[] = "/tmp/quorvel-output-XXXXXX";
    // mkdtemp fills in the X's in place, so the pattern has to be a writable array.
    path = ::mkdtemp(pattern);
  }
  // Write permission comes back first, since one test takes it away and rm could not delete
  // entries without it.
  ~ScratchDir() {
    ::chmod(path.c_str(), 0700);
    std::system(("rm -rf '" + path + "'").c_str());
  }
  // Names that start with a dot count too, so hidden temporary files are noticed.
  int entries() const {
    int n = 0;
    DIR* d = ::opendir(path.c_str());
    while (dirent* e = ::readdir(d)) n += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
    ::closedir(d);
    return n;
  }
};

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary object, so it is flushed and closed when this statement ends.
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
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(OutputFile, AnAbandonedWriteLeavesTheTargetAndNoTemporaryFile) {
  ScratchDir dir;
  const std::string target = dir.path + "/image.bin";
  put(target, "keep me");
  {
    // The inner scope runs the destructor, without a commit, before the checks below.
    quorvel::OutputFile file(target);
    std::FILE* out = file.open();
    ASSERT_NE(out, nullptr);
    std::fputs("partial", out);
  }
  EXPECT_EQ(contents(target), "keep me");
  EXPECT_EQ(dir.entries(), 1);
}

TEST(OutputFile, AnUnwritableDirectoryIsReportedWithItsReason) {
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
  std::system(("rm -f '" + dir.path + "'/.image.bin.*").c_str());
  EXPECT_FALSE(file.commit());
  EXPECT_EQ(contents(target), "keep me");
  EXPECT_EQ(dir.entries(), 1);
}

TEST(OutputFile, ALinkStaysALinkAndItsFileIsReplaced) {
  ScratchDir dir;
  const std::string file = dir.path + "/real.bin", link = dir.path + "/link.bin";
  put(file, "old");
  // The link text is relative and resolves against the link's own directory.
  ASSERT_EQ(::symlink("real.bin", link.c_str()), 0);
  quorvel::OutputFile out(link);
  std::FILE* stream = out.open();
  ASSERT_NE(stream, nullptr);
  std::fputs("new", stream);
  ASSERT_TRUE(out.commit());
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
  // A reader must exist before the pipe is opened for writing, which could otherwise block;
  // O_NONBLOCK lets this open return without a writer.
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  quorvel::OutputFile out(pipe);
  std::FILE* stream = out.open();
  ASSERT_NE(stream, nullptr);
  std::fputs("through", stream);
  ASSERT_TRUE(out.commit());
  // Zero-filled, so the 7 bytes read are followed by a terminator for the string comparison.
  char got[16] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), 7);
  EXPECT_STREQ(got, "through");
  ::close(reader);
  struct stat st;
  ASSERT_EQ(::stat(pipe.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(dir.entries(), 1);
}

TEST(OutputFile, CommitWithoutOpenFails) {
  quorvel::OutputFile file("/tmp/never-opened");
  EXPECT_FALSE(file.commit());
}

}  // namespace
