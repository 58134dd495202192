#pragma once

// The DXtrade login itself: the stored credentials, the login page with its CSRF token and
// cookies, and the login request, judged by its JSON answer. `connect` runs these first.

#include <string>
#include <string_view>

#include "dxtrade/auth.hpp"
#include "dxtrade/http.hpp"
#include "quorvex/error.hpp"

namespace quorvex {
class CredentialStore;
}

namespace quorvex::dxtrade {

struct Credentials {
  std::string username;
  std::string password;
};

// "username" and "password" of the "quorvex" service from `store`, or from the process's default
// store when it is null. A missing entry is the configuration kind of error.
[[nodiscard]] Result<Credentials> load_credentials(CredentialStore* store);

// The login sends the password to `base_url`: it must be https, or plain http to this machine
// (127.0.0.0/8, ::1, localhost). Otherwise the configuration kind of error, saying why and what
// to write instead. The HTTP kind of error when the HTTP library, which reads the URL, cannot be
// loaded.
[[nodiscard]] Result<void> check_base_url(std::string_view base_url);

// The login page's CSRF token: the text in double quotes after the first content=" that follows
// the first name="csrf"; empty when there is none.
[[nodiscard]] std::string csrf_token_from_page(std::string_view page);

// GETs the login page like a browser navigation, takes its cookies into `jar` and returns its
// CSRF token.
[[nodiscard]] Result<std::string> load_login_page(HttpTransport& agent, const std::string& base_url,
                                                  CookieJar& jar);

// Posts the credentials, takes the answer's cookies and judges its JSON (`judge_login_answer`).
// The request follows no redirect to another origin.
[[nodiscard]] Result<void> log_in(HttpTransport& agent, const std::string& base_url,
                                  const Credentials& credentials, CookieJar& jar);

// The login answer's verdict: the login kind of error "Login failed: {answer}" (the answer
// indented) unless loginInfoTO.successful is true; "Failed to read JSON: ..." for a text that is
// not JSON or nests deeper than 128 levels.
[[nodiscard]] Result<void> judge_login_answer(std::string_view text);

}  // namespace quorvex::dxtrade
