/*
 * Checks open_debug_log, which turns a configured path, plus an optional home directory for a
 * leading ~, into either an open descriptor for appending or a text reason for refusing. Each test
 * works in a fresh temporary directory from the fixture. Results are inspected through the file
 * system: file contents, permission bits, and whether a symlink's target was touched. The refusal
 * cases also show that opening a FIFO that nobody reads does not block.
 */
#include "debug_log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "e2e/harness.hpp"

namespace quorvex::cli {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  // Reads the whole file in binary, so the bytes compare exactly.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes `text` through the descriptor and closes it.
void write_and_close(int fd, std::string_view text) {
  // A short write fails here instead of showing up later as missing contents.
  EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

mode_t mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  // Masks off the file-type bits and keeps the permission, setuid, setgid and sticky bits, so a
  // private file compares equal to 0600.
  return status.st_mode & 07777;
}

class OpenDebugLog : public ::testing::Test {
 protected:
  fs::path dir() const { return m_dir.path(); }
  // A fresh directory for each test, so paths such as fresh.log never collide between tests.
  e2e::TempDir m_dir;
};

TEST_F(OpenDebugLog, AppendsToAPrivateRegularFile) {
  const fs::path fresh = dir() / "fresh.log";
  auto fd = open_debug_log(fresh.string(), nullptr);
  ASSERT_TRUE(fd) << fd.error();
  write_and_close(*fd, "one\n");
  EXPECT_EQ(contents(fresh), "one\n");
  // A new file is created readable and writable by its owner only.
  EXPECT_EQ(mode_of(fresh), 0600u);

  // An existing file keeps what it holds and becomes private.
  const fs::path shared = dir() / "shared.log";
  e2e::write_text_file(shared, "before\n");
  // Made group and world readable first, to show that opening narrows an existing file's mode.
  ASSERT_EQ(::chmod(shared.c_str(), 0644), 0);
  fd = open_debug_log(shared.string(), nullptr);
  ASSERT_TRUE(fd) << fd.error();
  write_and_close(*fd, "after\n");
  // The old contents stay in front: the file is appended to, not truncated.
  EXPECT_EQ(contents(shared), "before\nafter\n");
  EXPECT_EQ(mode_of(shared), 0600u);
}

TEST_F(OpenDebugLog, ExpandsTheHomeDirectory) {
  const std::string home = dir().string();
  // The second argument stands in for HOME, so ~/watch.log resolves inside the temporary
  // directory.
  const auto fd = open_debug_log("~/watch.log", home.c_str());
  ASSERT_TRUE(fd) << fd.error();
  write_and_close(*fd, "x");
  EXPECT_EQ(contents(dir() / "watch.log"), "x");

  struct Case {
    const char* configured;
    const char* home;
    std::string reason;
  };
  const std::string no_home = "HOME is not set, so \"~\" cannot be expanded";
  // ~ alone names the home directory itself and is refused with the system's text for a directory.
  // A null or an empty home cannot expand ~ at all.
  const Case cases[] = {
      {"~", home.c_str(), "Is a directory"},  // the home directory itself
      {"~/watch.log", nullptr, no_home},
      {"~/watch.log", "", no_home},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured);
    const auto refused = open_debug_log(c.configured, c.home);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.reason);
  }
}

TEST_F(OpenDebugLog, RefusesWhatIsNotARegularFileWithoutBlocking) {
  const fs::path target = dir() / "target.log";
  e2e::write_text_file(target, "kept\n");
  const fs::path link = dir() / "link.log";
  fs::create_symlink(target, link);
  const fs::path fifo = dir() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    fs::path path;
    std::string reason;
  };
  // Each kind of path is refused with its own reason.
  const Case cases[] = {
      {link, "a symbolic link, which is not followed"},
      {fifo, "not a regular file"},  // nobody reads it: opening it must not wait for a reader
      {dir(), "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    const auto fd = open_debug_log(c.path.string(), nullptr);
    ASSERT_FALSE(fd);
    EXPECT_EQ(fd.error(), c.reason);
  }
  EXPECT_EQ(contents(target), "kept\n");  // nothing went through the link

  // A FIFO that has a reader opens at once, and is refused all the same.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const auto fd = open_debug_log(fifo.string(), nullptr);
  ::close(reader);
  ASSERT_FALSE(fd);
  EXPECT_EQ(fd.error(), "not a regular file");
}

}  // namespace
}  // namespace quorvex::cli
