#include "prompt.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

namespace quorvex::cli {
namespace {

// A pseudo-terminal: the program's side (`slave`) and the user's (`master`), where what the
// program shows is read and what the user types is written.
class Pty {
 public:
  Pty() {
    if (openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "openpty failed";
    }
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  ~Pty() {
    ::close(m_master);
    ::close(m_slave);
  }
  int slave() const { return m_slave; }

  // What the terminal shows, read until `end` has been shown (or 10 s passed).
  std::string shown_until(std::string_view end) const {
    std::string shown;
    while (shown.find(end) == std::string::npos) {
      pollfd ready{m_master, POLLIN, 0};
      if (::poll(&ready, 1, 10'000) <= 0) {
        ADD_FAILURE() << "the terminal showed no \"" << end << "\"; it showed: " << shown;
        break;
      }
      char buffer[256];
      const ssize_t n = ::read(m_master, buffer, sizeof buffer);
      if (n <= 0) {
        break;
      }
      shown.append(buffer, static_cast<std::size_t>(n));
    }
    return shown;
  }

  void type(std::string_view keys) const {
    ASSERT_EQ(::write(m_master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  bool echo_on() const {
    termios settings{};
    return ::tcgetattr(m_slave, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
  }

 private:
  int m_master = -1;
  int m_slave = -1;
};

TEST(AskSecret, ReadsALineWithoutShowingItAndGivesTheEchoBack) {
  Pty pty;
  ASSERT_TRUE(pty.echo_on());
  std::string before_answer;
  // The user types once the prompt shows, as a user would: by then the echo is off.
  std::thread user([&] {
    before_answer = pty.shown_until("Password: ");
    pty.type("s3cr et\n");
  });
  const auto secret = ask_secret(pty.slave(), pty.slave(), "Password: ");
  user.join();
  ASSERT_TRUE(secret) << secret.error();
  EXPECT_EQ(*secret, "s3cr et");
  EXPECT_TRUE(pty.echo_on());

  // Everything shown since, up to a mark written now: the line end, never the secret.
  ASSERT_EQ(::write(pty.slave(), "<end>", 5), 5);
  const std::string after_answer = pty.shown_until("<end>");
  EXPECT_EQ(before_answer, "Password: ");
  EXPECT_EQ(after_answer, "\r\n<end>");
}

// Ctrl-C while the password is typed ends the program as Ctrl-C does, with the echo back on.
TEST(AskSecret, AnInterruptGivesTheTerminalBackFirst) {
  Pty pty;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)ask_secret(pty.slave(), pty.slave(), "Password: ");
    ::_exit(0);  // not reached: the interrupt ends the process
  }
  EXPECT_EQ(pty.shown_until("Password: "), "Password: ");
  EXPECT_FALSE(pty.echo_on());
  pty.type("half");
  ::kill(child, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_TRUE(pty.echo_on());
}

TEST(AskSecret, RefusesWhatIsNotATerminal) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const auto secret = ask_secret(pipe_fds[0], pipe_fds[1], "Password: ");
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  ASSERT_FALSE(secret);
  EXPECT_EQ(secret.error(), "standard input is not a terminal");
}

// What a script gives on standard input, and what a user types as a line.
TEST(ReadInput, TakesTheTextWithoutItsLineEnds) {
  struct Case {
    std::string_view input;
    std::optional<std::string> secret;  // read_secret
    std::optional<std::string> line;    // ask_line
  };
  const Case cases[] = {
      {"pw\n", "pw", "pw"},
      {"pw\r\n", "pw", "pw"},
      {"pw", "pw", "pw"},                   // no line end before the input ends
      {"p w\nnext\n", "p w\nnext", "p w"},  // a line is only the first
      {"", "", std::nullopt},               // nothing typed
      {"\n", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    for (const bool as_line : {false, true}) {
      int pipe_fds[2];
      ASSERT_EQ(::pipe(pipe_fds), 0);
      ASSERT_EQ(::write(pipe_fds[1], c.input.data(), c.input.size()),
                static_cast<ssize_t>(c.input.size()));
      ::close(pipe_fds[1]);
      int prompt_fds[2];
      ASSERT_EQ(::pipe(prompt_fds), 0);
      const auto got =
          as_line ? ask_line(pipe_fds[0], prompt_fds[1], "User: ") : read_secret(pipe_fds[0]);
      ::close(pipe_fds[0]);
      ::close(prompt_fds[0]);
      ::close(prompt_fds[1]);
      const std::optional<std::string>& want = as_line ? c.line : c.secret;
      ASSERT_EQ(got.has_value(), want.has_value()) << (got ? *got : got.error());
      if (want) {
        EXPECT_EQ(*got, *want);
      }
    }
  }
}

}  // namespace
}  // namespace quorvex::cli
