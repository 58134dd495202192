#pragma once

// Sends what the process writes to standard error into a file for the life of the object, where
// the test can read it while threads are still writing; restores standard error afterwards.

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>

namespace quorvex::support {

class StderrTap {
 public:
  StderrTap() {
    char pattern[] = "/tmp/quorvex-stderr-XXXXXX";
    const int fd = mkstemp(pattern);
    m_path = pattern;
    std::fflush(stderr);
    m_saved = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  StderrTap(const StderrTap&) = delete;
  StderrTap& operator=(const StderrTap&) = delete;
  ~StderrTap() {
    std::fflush(stderr);
    dup2(m_saved, STDERR_FILENO);
    close(m_saved);
    unlink(m_path.c_str());
  }

  // Everything written so far.
  std::string text() const {
    std::fflush(stderr);
    std::ifstream in(m_path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Waits up to `limit` until `part` has been written; the text so far either way.
  std::string wait_for(std::string_view part,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string so_far = text();
    while (so_far.find(part) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      so_far = text();
    }
    return so_far;
  }

 private:
  std::string m_path;
  int m_saved = -1;
};

}  // namespace quorvex::support
