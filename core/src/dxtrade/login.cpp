/*
 * Carries out the DXtrade login over HTTP: it reads the stored credentials, checks that the base
 * URL will not carry the password unencrypted off the machine, loads the login page and posts the
 * login, then judges the JSON answer. The page load and the login share one CookieJar.
 * load_login_page merges the page's cookies into it, and log_in builds its headers from that jar
 * and merges the answer's cookies back, so the page must be loaded before the credentials are
 * posted.
 */
#include "dxtrade/login.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "dxtrade/messages.hpp"
#include "dxtrade/request_bodies.hpp"
#include "json_read.hpp"
#include "quorvex/keyring.hpp"

namespace quorvex::dxtrade {

namespace {

using Json = nlohmann::json;

// A login answer nested deeper than this is not an answer: written out indented it would run to
// the square of its depth in lines, and writing it recurses once per level.
constexpr std::size_t k_max_login_answer_depth = 128;

// The loopback addresses and names: a password sent there does not leave the machine.
bool is_loopback_host(const std::string& host) {
  // The comparison is exact, so "localhost." with its trailing root dot is accepted but
  // "LOCALHOST" is not.
  if (host == "localhost" || host == "localhost.") {
    return true;
  }
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// Whether arrays and objects nest deeper than `limit` anywhere in the text. Brackets inside
// strings do not count.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
  // This is only a bracket count for bounding depth and does not validate JSON: the parser still
  // judges the text afterwards. Closers without a matching opener are ignored.
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so that \" inside a string does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Counts before comparing: with limit 1, "[[" returns true at the second bracket.
      if (++depth > limit) {
        return true;
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

Result<std::string> read_secret(CredentialStore* store, std::string_view name) {
  // A null store means the process's default store through get_entry. Both paths look up the same
  // service and entry name.
  auto entry = store != nullptr ? store->entry(k_keyring_service, name) : get_entry(name);
  if (!entry) {
    return std::unexpected(std::move(entry.error()));
  }
  // The password lookup's error is passed on unchanged; load_credentials rewraps it as the
  // configuration kind.
  return (*entry)->get_password();
}

}  // namespace

Result<Credentials> load_credentials(CredentialStore* store) {
  Result<std::string> username = read_secret(store, "username");
  if (!username) {
    return std::unexpected(Error::config(
        fmt::format("Failed to load username from keyring: {}", username.error().message())));
  }
  // The password is read only after the username has been found.
  Result<std::string> password = read_secret(store, "password");
  if (!password) {
    return std::unexpected(Error::config(
        fmt::format("Failed to load password from keyring: {}", password.error().message())));
  }
  return Credentials{std::move(*username), std::move(*password)};
}

// GETs the login page like a browser navigation and takes its cookies and CSRF token.
Result<std::string> load_login_page(HttpTransport& agent, const std::string& base_url,
                                    CookieJar& jar) {
  Result<HttpResponse> page = send_checked(
      agent,
      HttpRequest{
          .method = "GET", .url = base_url, .headers = page_load_headers(), .body = std::nullopt});
  if (!page) {
    return std::unexpected(std::move(page.error()));
  }
  // The cookies are merged before the body is read, so the jar keeps them even when reading the
  // text fails.
  jar.merge_from_response(*page);
  Result<std::string> text = page->text();
  if (!text) {
    return std::unexpected(std::move(text.error()));
  }
  // An empty token, when the page has none, is returned as success rather than as an error.
  return csrf_token_from_page(*text);
}

Result<void> log_in(HttpTransport& agent, const std::string& base_url,
                    const Credentials& credentials, CookieJar& jar) {
  // The headers are built from the jar, which must already hold the login page's cookies.
  Result<HttpResponse> response = send_checked(
      agent, HttpRequest{.method = "POST",
                         .url = base_url + "/api/auth/login",
                         .headers = login_headers(base_url, jar),
                         .body = login_body(credentials.username, credentials.password),
                         // The body holds the password.
                         .redirects = Redirects::SameOrigin});
  if (!response) {
    return std::unexpected(std::move(response.error()));
  }
  jar.merge_from_response(*response);

  Result<std::string> text = response->text();
  if (!text) {
    // A body that cannot be read is reported as a JSON read failure, the same kind as a body that
    // does not parse.
    return std::unexpected(json_read_error(text.error().message()));
  }
  return judge_login_answer(*text);
}

Result<void> judge_login_answer(std::string_view text) {
  // The depth check runs before parsing, so it bounds both the parser's recursion and the indented
  // dump in the failure message.
  if (nests_deeper_than(text, k_max_login_answer_depth)) {
    return std::unexpected(
        json_read_error(fmt::format("nested deeper than {} levels", k_max_login_answer_depth)));
  }
  Result<Json> answer = json::parse_json(text);
  if (!answer) {
    return std::unexpected(json_read_error(answer.error().message()));
  }
  const Json* info =
      answer->is_object() && answer->contains("loginInfoTO") ? &answer->at("loginInfoTO") : nullptr;
  // Only the JSON boolean true passes: "successful": "true" or 1 fails, as does a missing
  // loginInfoTO.
  const bool successful = info != nullptr && info->is_object() && info->contains("successful") &&
                          info->at("successful").is_boolean() && info->at("successful").get<bool>();
  if (!successful) {
    return std::unexpected(Error::login(
        "Login failed: " + answer->dump(2, ' ', false, Json::error_handler_t::replace)));
  }
  return {};
}

Result<void> check_base_url(std::string_view base_url) {
  constexpr std::string_view k_allowed =
      "(plain http:// is accepted only for 127.0.0.1, ::1 and localhost)";
  const auto scheme_end = base_url.find("://");
  if (scheme_end == std::string_view::npos) {
    return std::unexpected(Error::config(fmt::format(
        "base_url \"{}\" has no scheme, so the password could go out unencrypted: write "
        "https://{} {}",
        base_url, base_url, k_allowed)));
  }
  const Result<std::optional<UrlOrigin>> read = url_origin(base_url);
  if (!read) {
    return std::unexpected(read.error());
  }
  const std::optional<UrlOrigin>& origin = *read;
  if (!origin) {
    return std::unexpected(Error::config(
        fmt::format("base_url \"{}\" is not a URL: write https://HOST {}", base_url, k_allowed)));
  }
  if (origin->scheme == "https" || (origin->scheme == "http" && is_loopback_host(origin->host))) {
    return {};
  }
  if (origin->scheme == "http") {
    return std::unexpected(Error::config(
        fmt::format("base_url \"{}\" would send the password unencrypted: write https://{} {}",
                    base_url, base_url.substr(scheme_end + 3), k_allowed)));
  }
  // Reached for any other scheme, for example ftp.
  return std::unexpected(Error::config(
      fmt::format("base_url \"{}\" must begin with https:// {}", base_url, k_allowed)));
}

std::string csrf_token_from_page(std::string_view page) {
  constexpr std::string_view k_name = "name=\"csrf\"";
  constexpr std::string_view k_content = "content=\"";
  const auto name = page.find(k_name);
  if (name == std::string_view::npos) {
    return {};
  }
  // The search for content=" starts where name="csrf" was found. For <meta name="csrf"
  // content="abc">, start falls after content=" and end at the next quote, which gives "abc". No
  // entity decoding is done.
  const auto content = page.find(k_content, name);
  if (content == std::string_view::npos) {
    return {};
  }
  const auto start = content + k_content.size();
  const auto end = page.find('"', start);
  if (end == std::string_view::npos) {
    return {};
  }
  return std::string(page.substr(start, end - start));
}

}  // namespace quorvex::dxtrade
