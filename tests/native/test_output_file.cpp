#include "core/output_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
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
    path = ::mkdtemp(pattern);
  }
  ~ScratchDir() {
    ::chmod(path.c_str(), 0700);
    std::system(("rm -rf '" + path + "'").c_str());
  }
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

TEST(OutputFile, CommitWithoutOpenFails) {
  quorvel::OutputFile file("/tmp/never-opened");
  EXPECT_FALSE(file.commit());
}

}  // namespace
