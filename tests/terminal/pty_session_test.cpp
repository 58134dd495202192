// PtySession against a small full-screen program of the tests' own (screen_program.cpp): the
// screen it draws, a resize and the redraw it causes, stderr kept off the screen, and the screen
// given back on exit.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "e2e/pty_session.hpp"

namespace quorvex::e2e {
namespace {

using namespace std::chrono_literals;

PtyProgram screen_program(const TempDir& dir, int rows, int cols) {
  return PtyProgram{.argv = {TERMINAL_SCREEN_PROGRAM_PATH},
                    .env = client_environment({"HOME=" + dir.path().string()}),
                    .stderr_file = dir.path() / "stderr.txt",
                    .working_dir = dir.path(),
                    .rows = rows,
                    .cols = cols};
}

TEST(PtySession, ShowsAFullScreenProgramAndItsExit) {
  QUORVEX_SKIP_WITHOUT_TERMINAL_EMULATOR();
  TempDir dir;
  PtySession session(screen_program(dir, 24, 80));
  ASSERT_TRUE(session.started());

  ASSERT_TRUE(session.wait_for_text("size 24x80 redraws 0")) << session.describe();
  ASSERT_TRUE(session.wait_for_text("q quits")) << session.describe();
  Screen screen = session.screen();
  EXPECT_TRUE(screen.alternate);
  EXPECT_FALSE(screen.cursor_visible);
  ASSERT_EQ(screen.lines.size(), 24U);
  EXPECT_EQ(screen.lines[0], "size 24x80 redraws 0");
  EXPECT_EQ(screen.lines[23], "q quits");  // drawn at the last row the program was told of

  ASSERT_TRUE(session.resize(30, 100));
  ASSERT_TRUE(session.wait_for_text("size 30x100 redraws 1")) << session.describe();
  ASSERT_TRUE(session.wait_for([](const Screen& s) {
    return s.lines.size() == 30 && s.lines[29] == "q quits";
  })) << session.describe();
  ASSERT_TRUE(session.resize(10, 40));
  ASSERT_TRUE(session.wait_for_text("size 10x40 redraws 2")) << session.describe();
  EXPECT_EQ(session.screen().lines.size(), 10U);

  // What the program wrote to stderr is in its file and nowhere on the screen.
  EXPECT_NE(read_text_file(dir.path() / "stderr.txt").find("this line goes to stderr only"),
            std::string::npos);
  EXPECT_FALSE(session.screen().contains("stderr")) << session.describe();

  ASSERT_TRUE(session.send_keys("q"));
  EXPECT_EQ(session.wait_exit(), 0) << session.describe();
  screen = session.screen();
  EXPECT_FALSE(screen.alternate) << session.describe();
  EXPECT_TRUE(screen.cursor_visible) << session.describe();
  // The normal buffer is as the program found it, and shows what it wrote there last.
  EXPECT_FALSE(screen.contains("size ")) << session.describe();
  EXPECT_TRUE(screen.contains("screen-program: done")) << session.describe();
}

TEST(PtySession, ReadsColoursAndAttributes) {
  QUORVEX_SKIP_WITHOUT_TERMINAL_EMULATOR();
  TempDir dir;
  PtySession session(screen_program(dir, 24, 80));
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.wait_for_text("q quits")) << session.describe();

  const std::vector<CellRun> runs = session.colors(1);
  ASSERT_EQ(runs.size(), 5U) << session.describe();
  EXPECT_EQ(runs[0].text, "bold red");
  EXPECT_EQ(runs[0].fg, "1");
  EXPECT_EQ(runs[0].bg, "default");
  EXPECT_TRUE(runs[0].bold);
  EXPECT_FALSE(runs[0].inverse);
  EXPECT_EQ(runs[1].text, " ");
  EXPECT_EQ(runs[1].fg, "default");
  EXPECT_EQ(runs[2].text, "inverse");
  EXPECT_TRUE(runs[2].inverse);
  EXPECT_FALSE(runs[2].bold);
  EXPECT_EQ(runs[4].text, "rgb");
  EXPECT_EQ(runs[4].fg, "#010203");
  EXPECT_EQ(runs[4].bg, "196");
}

TEST(PtySession, KillsAProgramThatDoesNotEnd) {
  QUORVEX_SKIP_WITHOUT_TERMINAL_EMULATOR();
  TempDir dir;
  const auto started = std::chrono::steady_clock::now();
  {
    PtySession session(screen_program(dir, 24, 80));
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(session.wait_for_text("q quits")) << session.describe();
    EXPECT_FALSE(session.wait_for_text("never drawn", 200ms));
    EXPECT_EQ(session.wait_exit(200ms), -1);  // still running
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}  // namespace
}  // namespace quorvex::e2e
