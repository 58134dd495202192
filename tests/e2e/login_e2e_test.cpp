// `login` as a user at a terminal meets it: the built quorvex-cli in a pseudo-terminal, read
// through a headless terminal emulator, against quorvex-sim.

#include <unistd.h>

#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "e2e/pty_session.hpp"
#include "e2e/scoped_credentials.hpp"

namespace quorvex::e2e {
namespace {

// The user name is offered as stored, the password is typed without being shown, and what was
// typed is stored before the platform, refusing it, says so.
TEST(LoginE2e, AsksOnTheTerminalWithoutShowingThePassword) {
  QUORVEX_SKIP_WITHOUT_TERMINAL_EMULATOR();
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const fs::path home = dir.path() / "home";
  fs::create_directories(home);
  ScopedCredentials credentials(
      fmt::format("login-{}-{}", getpid(), dir.path().filename().string()));
  if (Result<void> stored = credentials.store("username", "e2e-user"); !stored) {
    GTEST_SKIP() << "kernel keyring unavailable: " << stored.error().display();
  }
  const fs::path sim_dir = dir.path() / "sim";
  fs::create_directories(sim_dir);
  SimulatorProcess sim(QUORVEX_SIM_PATH, sim_dir,
                       Json::parse(R"({"credentials": {"username": "e2e-user",
                                                        "password": "e2e-pass"}})"));
  ASSERT_TRUE(sim.started());
  const fs::path config = dir.path() / "config.toml";
  write_text_file(config,
                  fmt::format("[broker]\nbase_url = \"http://127.0.0.1:{}\"\n", sim.port()));

  PtyProgram program;
  program.argv = {QUORVEX_CLI_PATH, "-c", config.string(), "login"};
  program.env =
      client_environment({"HOME=" + home.string(), "QUORVEX_KEYRING_SCOPE=" + credentials.scope()});
  program.stderr_file = dir.path() / "login.err";
  PtySession login(std::move(program));
  ASSERT_TRUE(login.started());

  ASSERT_TRUE(login.wait_for_text("Username [e2e-user]: ")) << login.describe();
  ASSERT_TRUE(login.send_keys("\r"));  // keeps the stored one
  ASSERT_TRUE(login.wait_for_text("Password: ")) << login.describe();
  ASSERT_TRUE(login.send_keys("typed-secret\r"));
  EXPECT_EQ(login.wait_exit(), 1) << login.describe();
  EXPECT_FALSE(login.screen().contains("typed-secret")) << login.screen().text();

  const std::string err = read_text_file(dir.path() / "login.err");
  EXPECT_NE(err.find("Connection failed: login failed: Login failed: "), std::string::npos) << err;
  EXPECT_TRUE(err.ends_with("Run `quorvex-cli login` to store the right user name and password.\n"))
      << err;
  KernelKeyring store(credentials.scope());
  EXPECT_EQ((*store.entry(k_keyring_service, "username"))->get_password(), "e2e-user");
  EXPECT_EQ((*store.entry(k_keyring_service, "password"))->get_password(), "typed-secret");
  const std::vector<Json> requests = sim.log_entries();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().value("body", ""),
            R"({"password":"typed-secret","username":"e2e-user"})");
}

}  // namespace
}  // namespace quorvex::e2e
