#pragma once

// The session's own cookie jar, the browser-like header sets of DXtrade requests, and the account
// switch request.

#include <string>
#include <string_view>
#include <unordered_map>

#include "dxtrade/http.hpp"
#include "quorvex/debug.hpp"
#include "quorvex/error.hpp"

namespace quorvex::dxtrade {

// Session cookies by name. Only names and values are kept: attributes are ignored and nothing is
// ever removed, so a cookie the server deletes keeps the value it was last sent with.
class CookieJar {
 public:
  // Takes every Set-Cookie line of the response, in order; a later value replaces an earlier one.
  void merge_from_response(const HttpResponse& response);
  // One Set-Cookie value: the text before the first ";" is cut at its first "="; name and value
  // are trimmed; a line without "=" there is skipped.
  void merge_set_cookie(std::string_view line);

  // "name=value; name=value" in no particular order; "" for an empty jar.
  std::string to_header_string() const;

  const std::unordered_map<std::string, std::string>& entries() const { return m_cookies; }

 private:
  std::unordered_map<std::string, std::string> m_cookies;
};

// The configured base URL without its trailing "/" characters.
std::string normalize_base_url(std::string_view configured);

// The header sets, in the order they are sent. `base_url` is normalized; session values are
// sent even when empty.

// The login page, loaded like a browser navigation; the only set without a Cookie header.
HeaderList page_load_headers();
HeaderList login_headers(std::string_view base_url, const CookieJar& jar);
HeaderList account_switch_headers(std::string_view base_url, std::string_view csrf_token,
                                  const CookieJar& jar);
// Every REST call after login.
HeaderList api_call_headers(std::string_view base_url, std::string_view csrf_token,
                            std::string_view tracking_id, const CookieJar& jar);

// POST {base_url}/api/accounts/switch?accountId={account_id} with an empty body.
HttpRequest account_switch_request(std::string_view base_url, std::string_view csrf_token,
                                   std::string_view account_id, const CookieJar& jar);

// Sends the account switch. The caller holds the jar's lock for the whole call. The cookies of
// any answer are merged into `jar`, also of a refusal; a refusal (status 400 or above) is
// reported to `diagnostics` as "[auth] switch_account got {status} for account {id}: {body}"
// and returned like any other answer, so that the caller decides whether it is a failure.
// No answer: the HTTP kind of error, and the jar is unchanged.
Result<HttpResponse> send_account_switch(HttpTransport& agent, std::string_view base_url,
                                         std::string_view csrf_token, std::string_view account_id,
                                         CookieJar& jar, Diagnostics& diagnostics);

}  // namespace quorvex::dxtrade
