/*
 * Opens the `watch` debug log by first expanding a leading "~" against `home`, then checking the
 * opened descriptor itself rather than the path. fstat must report a regular file, fchmod forces
 * mode 0600 when the permission bits differ, and the O_NONBLOCK used only for the open is cleared
 * before the descriptor is returned. Every failure after the open goes through one lambda that
 * closes the descriptor first.
 */
#include "debug_log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace quorvex::cli {

namespace {

constexpr mode_t k_private = 0600;

std::expected<std::string, std::string> expanded(std::string_view configured, const char* home) {
  // Only "~" alone or "~/..." is expanded; "~user/x" and "a/~" pass through unchanged.
  if (configured != "~" && !configured.starts_with("~/")) {
    return std::string(configured);
  }
  if (home == nullptr || *home == '\0') {
    return std::unexpected(std::string("HOME is not set, so \"~\" cannot be expanded"));
  }
  // substr(1) keeps the slash: "~/debug.log" with home "/home/a" gives "/home/a/debug.log".
  return std::string(home) + std::string(configured.substr(1));
}

std::string refused(int error) {
  switch (error) {
    case ELOOP:
      return "a symbolic link, which is not followed";
    // ELOOP is what O_NOFOLLOW yields when the last component is a symbolic link.
    case ENXIO:  // a FIFO nobody reads, or a device without its driver
      return "not a regular file";
    default:
      return std::strerror(error);
  }
}

}  // namespace

std::expected<int, std::string> open_debug_log(std::string_view configured, const char* home) {
  std::expected<std::string, std::string> path = expanded(configured, home);
  if (!path) {
    return std::unexpected(std::move(path.error()));
  }
  // Non-blocking, so that a FIFO without a reader cannot hold the start; checked right below.
  const int fd = ::open(
      path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK,
      k_private);
  if (fd < 0) {
    return std::unexpected(refused(errno));
  }
  const auto fail = [fd](std::string reason) {
    ::close(fd);
    return std::unexpected(std::move(reason));
  };
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    return fail(std::strerror(errno));
  }
  if (!S_ISREG(status.st_mode)) {
    return fail("not a regular file");
  }
  // The 07777 mask compares permission, setuid, setgid and sticky bits only, so fchmod runs only
  // when these differ from 0600.
  if ((status.st_mode & 07777) != k_private && ::fchmod(fd, k_private) != 0) {
    return fail(fmt::format("cannot be made private (mode 0600): {}", std::strerror(errno)));
  }
  const int flags = ::fcntl(fd, F_GETFL);
  // Once O_NONBLOCK is cleared, later writes to the log block normally instead of failing with
  // EAGAIN.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return fail(std::strerror(errno));
  }
  return fd;
}

}  // namespace quorvex::cli
