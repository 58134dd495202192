/*
 * Implements `login` and `logout` against a credential store under one service name. run_login
 * takes the user name from the request or the terminal, and the password from standard input or
 * the terminal. It stores both only when both are non-empty, wipes the password copy, then
 * connects once to check them. run_logout reads each entry only to learn whether it existed, wipes
 * what it read and removes it. credentials_advice turns a Login error into the hint to run
 * `login`.
 */
#include "login.hpp"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "prompt.hpp"
#include "quorvex/broker.hpp"
#include "quorvex/connect.hpp"
#include "quorvex/debug.hpp"

namespace quorvex::cli {

namespace {

constexpr int k_exit_ok = 0;
constexpr int k_exit_failure = 1;

// The secret stored under `name`, or nullopt when there is none (or the store cannot say).
std::optional<std::string> stored(CredentialStore& store, std::string_view name) {
  // An entry that cannot be opened counts as no stored value, so the prompt simply offers no
  // default.
  auto entry = store.entry(k_keyring_service, name);
  if (!entry) {
    return std::nullopt;
  }
  auto secret = (*entry)->get_password();
  if (!secret) {
    return std::nullopt;
  }
  return std::move(*secret);
}

Result<void> store_entry(CredentialStore& store, std::string_view name, const std::string& secret) {
  auto entry = store.entry(k_keyring_service, name);
  if (!entry) {
    return std::unexpected(std::move(entry.error()));
  }
  return (*entry)->set_password(secret);
}

void wipe(std::string& secret) {
  explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

std::expected<std::string, std::string> take_username(const LoginRequest& request,
                                                      CredentialStore& store, const Tty& tty) {
  if (request.username) {
    return *request.username;
  }
  const std::optional<std::string> known = stored(store, "username");
  auto typed =
      ask_line(tty.in(), tty.out(), known ? fmt::format("Username [{}]: ", *known) : "Username: ");
  // Pressing Enter keeps the stored name: stored "ann" and typed "" gives "ann". With nothing
  // stored, the empty line is returned and run_login refuses it.
  if (typed && typed->empty() && known) {
    return *known;
  }
  return typed;
}

std::expected<std::string, std::string> take_password(const LoginRequest& request, const Tty& tty) {
  if (request.password_stdin) {
    // With --password-stdin the terminal is not used for the password at all.
    return read_secret(STDIN_FILENO);
  }
  return ask_secret(tty.in(), tty.out(), "Password: ");
}

// Says why a value could not be taken; nothing has been stored then.
int refuse(std::string_view what, std::string_view why) {
  stderr_line("Cannot read the {}: {}; nothing was stored", what, why);
  return k_exit_failure;
}

}  // namespace

int run_login(const LoginRequest& request, const Config& config, CredentialStore& store,
              const std::shared_ptr<Diagnostics>& diagnostics) {
  if (const std::optional<std::string> elsewhere = login_elsewhere(config.broker.broker_type)) {
    stderr_line("{}", *elsewhere);
    return k_exit_ok;
  }

  const Tty tty;
  auto username = take_username(request, store, tty);
  if (!username) {
    return refuse("user name", username.error());
  }
  if (username->empty()) {
    return refuse("user name", "it is empty");
  }
  auto password = take_password(request, tty);
  if (!password) {
    return refuse("password", password.error());
  }
  if (password->empty()) {
    return refuse("password", "it is empty");
  }

  Result<void> saved = store_entry(store, "username", *username);
  // The password is written only after the user name was stored.
  if (saved) {
    saved = store_entry(store, "password", *password);
  }
  // The password is wiped whether or not storing succeeded, before any return below.
  wipe(*password);
  if (!saved) {
    stderr_line("Could not store the credentials: {}", saved.error().display());
    return k_exit_failure;
  }
  progress_line(
      *diagnostics,
      "Stored the user name and password in the kernel keyring; logging in to check them");

  progress_line(*diagnostics, "Connecting to {}...", config.broker.base_url);
  Result<BrokerSession> session = connect(config, diagnostics);
  // A LiveAccountGuard failure means the broker accepted the credentials, so the run still reports
  // success with exit 0 and only warns.
  if (!session && session.error().kind() != ErrorKind::LiveAccountGuard) {
    stderr_line("Connection failed: {}", session.error().display());
    if (std::optional<std::string> advice = credentials_advice(session.error())) {
      write_stderr_line(*advice);
    }
    return k_exit_failure;
  }
  std::cout << fmt::format("Logged in to {} as {}.\n", config.broker.base_url, *username);
  std::cout.flush();
  if (!session) {
    // The credentials were accepted; the account the login lands on is refused all the same.
    stderr_line("Reports and watch refuse this account: {}", session.error().display());
  }
  return k_exit_ok;
}

int run_logout(CredentialStore& store) {
  bool had_any = false;
  // A failure on "username" returns before "password" is touched.
  for (std::string_view name : {"username", "password"}) {
    auto entry = store.entry(k_keyring_service, name);
    if (!entry) {
      stderr_line("Could not remove the stored {}: {}", name, entry.error().display());
      return k_exit_failure;
    }
    // The value is read only to tell whether anything was stored. remove is called in either case.
    if (auto secret = (*entry)->get_password()) {
      had_any = true;
      wipe(*secret);
    }
    if (Result<void> removed = (*entry)->remove(); !removed) {
      stderr_line("Could not remove the stored {}: {}", name, removed.error().display());
      return k_exit_failure;
    }
  }
  std::cout << (had_any ? "Removed the stored user name and password from the kernel keyring.\n"
                        : "No user name or password was stored.\n");
  std::cout.flush();
  return k_exit_ok;
}

std::optional<std::string> credentials_advice(const Error& error) {
  // Only a Login error gets advice; any other kind of failure gives nullopt.
  if (error.kind() != ErrorKind::Login) {
    return std::nullopt;
  }
  return "Run `quorvex-cli login` to store the right user name and password.";
}

}  // namespace quorvex::cli
