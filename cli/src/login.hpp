#pragma once

// `login` and `logout`: the DXtrade user name and password in the credential store, without
// editing the configuration file.

#include <memory>
#include <optional>
#include <string>

#include "quorvex/config.hpp"
#include "quorvex/debug.hpp"
#include "quorvex/error.hpp"
#include "quorvex/keyring.hpp"

namespace quorvex::cli {

// What `login` is given; the rest it asks for on the terminal.
struct LoginRequest {
  std::optional<std::string> username;  // else asked for, the stored one offered
  bool password_stdin = false;          // the password is all of standard input; else asked for
};

// For DXtrade: takes the user name and password, stores both in `store` (service "quorvex",
// entries "username" and "password"), then logs in once with the configuration to check them,
// and says on standard output that the broker accepted them, or on standard error why the login
// failed. 0 when it accepted them, 1 otherwise; nothing is stored when either is empty or cannot
// be read. Interactive Brokers needs no credentials (the login happens in TWS or IB Gateway): it
// says so, stores nothing and gives 0. The progress lines of the check and of its login go to
// `diagnostics`.
int run_login(const LoginRequest& request, const Config& config, CredentialStore& store,
              const std::shared_ptr<Diagnostics>& diagnostics);

// Removes both entries from `store` and says whether there were any. 0, or 1 when the store
// refused.
int run_logout(CredentialStore& store);

// The line that tells what to run when a connection failed because the broker refused the stored
// credentials; nullopt for any other failure.
std::optional<std::string> credentials_advice(const Error& error);

}  // namespace quorvex::cli
