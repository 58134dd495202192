#include "quorvex/keyring.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace quorvex {
namespace {

TEST(KernelKeyring, DescribesEntriesByScope) {
  EXPECT_EQ(KernelKeyring().description("quorvex", "username"), "quorvex:username");
  EXPECT_EQ(KernelKeyring("e2e-1").description("quorvex", "password"), "quorvex/e2e-1:password");

  {
    support::ScopedEnv scope(k_keyring_scope_variable, "demo");
    EXPECT_EQ(KernelKeyring::from_environment().description("quorvex", "username"),
              "quorvex/demo:username");
  }
  support::ScopedEnv empty(k_keyring_scope_variable, "");
  EXPECT_EQ(KernelKeyring::from_environment().description("quorvex", "username"),
            "quorvex:username");
}

// Reads the entry in a child process, which starts without this process's keyrings.
std::string read_in_child(KernelKeyring& store, const std::string& want) {
  pid_t child = ::fork();
  if (child == 0) {
    auto entry = store.entry("quorvex", "username");
    auto secret = entry ? (*entry)->get_password() : std::unexpected(entry.error());
    ::_exit(secret && *secret == want ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "found" : "not found";
}

TEST(KernelKeyring, LaterProcessFindsStoredSecret) {
  // A scope of its own keeps the user's entries and parallel runs apart.
  const std::string scope = fmt::format(
      "test-{}-{}", ::getpid(), std::chrono::steady_clock::now().time_since_epoch().count());
  KernelKeyring store(scope);
  KernelKeyring other(scope + "-other");
  auto entry = store.entry("quorvex", "username");
  ASSERT_TRUE(entry);

  auto stored = (*entry)->set_password("ann \xc3\xa9");
  if (!stored && stored.error().message().find("not available") != std::string::npos) {
    GTEST_SKIP() << stored.error().message();
  }
  ASSERT_TRUE(stored) << stored.error().message();
  ASSERT_TRUE((*entry)->set_password("ann"));  // replaces

  EXPECT_EQ((*entry)->get_password(), "ann");
  EXPECT_EQ(read_in_child(store, "ann"), "found");
  EXPECT_FALSE((*other.entry("quorvex", "username"))->get_password());

  ASSERT_TRUE((*entry)->remove());
  auto gone = (*entry)->get_password();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(),
            fmt::format("no keyring entry \"quorvex/{}:username\" for this user (kernel keyring "
                        "entries do not survive a reboot and expire after a few days unused). Run "
                        "`quorvex-cli login` to store the user name and password again.",
                        scope));
  EXPECT_EQ(read_in_child(store, "ann"), "not found");
  EXPECT_TRUE((*entry)->remove());  // already gone
}

// The scripts that run the client in a scope of their own (the demo, the schema test, a
// benchmark) remove its entries with scripts/lib/local_brokers.sh, from a shell: the entries
// must be gone, wherever the client put them.
TEST(KernelKeyring, TheScriptsRemoveTheEntriesOfTheirScope) {
  const std::string scope = fmt::format(
      "scripts-{}-{}", ::getpid(), std::chrono::steady_clock::now().time_since_epoch().count());
  KernelKeyring store(scope);
  KernelKeyring other(scope + "-other");
  for (KernelKeyring* keyring : {&store, &other}) {
    for (const char* name : {"username", "password"}) {
      auto stored = (*keyring->entry("quorvex", name))->set_password("secret");
      if (!stored) {
        GTEST_SKIP() << stored.error().message();
      }
    }
  }
  const std::string command =
      fmt::format("bash -c 'source \"$0\" && forget_scoped_credentials \"$1\"' {} {}",
                  QUORVEX_SCRIPTS_DIR "/lib/local_brokers.sh", scope);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  for (const char* name : {"username", "password"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE((*store.entry("quorvex", name))->get_password());
    (void)(*store.entry("quorvex", name))->remove();  // in case the script left it
    // Another scope's entries stay.
    auto kept = (*other.entry("quorvex", name))->get_password();
    EXPECT_EQ(kept, "secret");
    ASSERT_TRUE((*other.entry("quorvex", name))->remove());
  }
}

TEST(KernelKeyring, RefusesEmptyNames) {
  EXPECT_FALSE(KernelKeyring("t").entry("quorvex", ""));
  EXPECT_FALSE(KernelKeyring("t").entry("", "username"));
}

}  // namespace
}  // namespace quorvex
