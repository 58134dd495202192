/*
 * Builds the browser-like header lists that DXtrade requests carry and keeps the session's cookie
 * jar. One private builder, header_set, emits the rows of all four sets in a single fixed order,
 * and each public *_headers function picks the set and passes only the session values that set
 * uses. The jar is filled from Set-Cookie lines and sent back as the Cookie header of every set
 * except the page load. send_account_switch builds its request from the current jar, sends it,
 * then merges the answer's cookies back into that same jar.
 */
#include "dxtrade/auth.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "quorvex/debug.hpp"
#include "quorvex/text.hpp"

namespace quorvex::dxtrade {

namespace {

constexpr std::string_view k_json_content_type = "application/json; charset=UTF-8";
constexpr std::string_view k_page_accept =
    "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,"
    "*/*;q=0.8";
constexpr std::string_view k_sec_ch_ua =
    R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")";

// Cookie texts are trimmed of all ASCII white space, not only HTTP's.
constexpr std::string_view k_cookie_white_space = " \t\r\n\f\v";

// The sets differ only in which rows they include and a few values: PageLoad is a navigation, the
// other three are script calls of the same page.
enum class HeaderSet { PageLoad, Login, AccountSwitch, ApiCall };

// Rows in sending order; each set takes the rows it has.
HeaderList header_set(HeaderSet set, std::string_view base_url, std::string_view csrf_token,
                      std::string_view tracking_id, const CookieJar* jar) {
  const bool page = set == HeaderSet::PageLoad;
  // Login is the one script set without X-CSRF-Token; only ApiCall also sends the tracking id.
  const bool has_csrf = set == HeaderSet::AccountSwitch || set == HeaderSet::ApiCall;
  HeaderList headers;
  const auto add = [&headers](std::string_view name, std::string_view value) {
    set_header(headers, name, std::string(value));
  };
  if (!page) {
    add("Content-Type", k_json_content_type);
  }
  add("Accept", page ? k_page_accept : "*/*");
  add("Accept-Language", "en-US,en;q=0.9");
  add("Accept-Encoding", "gzip, deflate, br, zstd");
  if (!page) {
    add("X-Requested-With", "XMLHttpRequest");
  }
  if (has_csrf) {
    add("X-CSRF-Token", csrf_token);
  }
  if (set == HeaderSet::ApiCall) {
    add("X-Atmosphere-tracking-id", tracking_id);
  }
  add("Sec-CH-UA", k_sec_ch_ua);
  add("Sec-CH-UA-Mobile", "?0");
  add("Sec-CH-UA-Platform", R"("Linux")");
  add("Sec-Fetch-Dest", page ? "document" : "empty");
  add("Sec-Fetch-Mode", page ? "navigate" : "cors");
  add("Sec-Fetch-Site", page ? "none" : "same-origin");
  if (page) {
    add("Sec-Fetch-User", "?1");
    add("Upgrade-Insecure-Requests", "1");
  } else {
    add("Origin", base_url);
    add("Referer", std::string(base_url) + "/");
    // The jar is read only in this branch, which PageLoad never takes; page_load_headers passes
    // nullptr, so any set that reaches here needs a real jar.
    add("Cookie", jar->to_header_string());
  }
  return headers;
}

}  // namespace

void CookieJar::merge_from_response(const HttpResponse& response) {
  for (const std::string& line : response.set_cookies()) {
    merge_set_cookie(line);
  }
}

void CookieJar::merge_set_cookie(std::string_view line) {
  // Only the text before the first ";" is the name=value pair, so attributes such as Path or
  // Expires are dropped. Example: "sid = abc ; Path=/" gives the pair "sid = abc ", name "sid",
  // value "abc".
  const std::string_view pair = line.substr(0, line.find(';'));
  const auto equals = pair.find('=');
  if (equals == std::string_view::npos) {
    return;
  }
  // Cutting at the first "=" lets the value hold "=": "t=a=b" keeps name "t" and value "a=b". A
  // repeated name replaces the earlier value.
  m_cookies.insert_or_assign(std::string(trim(pair.substr(0, equals), k_cookie_white_space)),
                             std::string(trim(pair.substr(equals + 1), k_cookie_white_space)));
}

std::string CookieJar::to_header_string() const {
  std::string out;
  // The map is unordered, so the cookie order of the header can differ between jars holding the
  // same cookies.
  for (const auto& [name, value] : m_cookies) {
    if (!out.empty()) {
      out += "; ";
    }
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

std::string normalize_base_url(std::string_view configured) {
  while (configured.ends_with('/')) {
    configured.remove_suffix(1);
  }
  return std::string(configured);
}

HeaderList page_load_headers() { return header_set(HeaderSet::PageLoad, {}, {}, {}, nullptr); }

HeaderList login_headers(std::string_view base_url, const CookieJar& jar) {
  return header_set(HeaderSet::Login, base_url, {}, {}, &jar);
}

HeaderList account_switch_headers(std::string_view base_url, std::string_view csrf_token,
                                  const CookieJar& jar) {
  return header_set(HeaderSet::AccountSwitch, base_url, csrf_token, {}, &jar);
}

HeaderList api_call_headers(std::string_view base_url, std::string_view csrf_token,
                            std::string_view tracking_id, const CookieJar& jar) {
  return header_set(HeaderSet::ApiCall, base_url, csrf_token, tracking_id, &jar);
}

HttpRequest account_switch_request(std::string_view base_url, std::string_view csrf_token,
                                   std::string_view account_id, const CookieJar& jar) {
  return HttpRequest{
      .method = "POST",
      .url = url_with_query(std::string(base_url) + "/api/accounts/switch",
                            {{"accountId", account_id}}),
      .headers = account_switch_headers(base_url, csrf_token, jar),
      .body = std::string(),
  };
}

Result<HttpResponse> send_account_switch(HttpTransport& agent, std::string_view base_url,
                                         std::string_view csrf_token, std::string_view account_id,
                                         CookieJar& jar, Diagnostics& diagnostics) {
  // The request is built from the jar before sending, so it carries the cookies held before this
  // answer.
  auto response = agent.send(account_switch_request(base_url, csrf_token, account_id, jar));
  // A transport failure returns before the jar is touched.
  if (!response) {
    return response;
  }
  // Cookies are merged before the status is looked at, so a refusal's cookies are kept as well.
  jar.merge_from_response(*response);
  if (response->status >= 400) {
    // When the body cannot be read as text, the notice ends with an empty body.
    const auto body = response->text();
    notice_line(diagnostics, "[auth] switch_account got {} for account {}: {}", response->status,
                account_id, body ? *body : "");
  }
  return response;
}

}  // namespace quorvex::dxtrade
