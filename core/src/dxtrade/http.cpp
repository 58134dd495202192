#include "dxtrade/http.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <mutex>

// The option setters are called through pointers (below), where libcurl's checks of their
// arguments' types, which are macros around the functions' names, cannot follow.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <fmt/format.h>

#include "quorvex/debug.hpp"
#include "quorvex/late_library.hpp"
#include "quorvex/text.hpp"

namespace quorvex::dxtrade {

namespace {

// libcurl, with the TLS library and the rest that it needs, is opened on the first use of HTTP:
// only a DXtrade login needs it.
#define QUORVEX_CURL_FUNCTIONS(X) \
  X(curl_global_init)             \
  X(curl_easy_init)               \
  X(curl_easy_setopt)             \
  X(curl_easy_perform)            \
  X(curl_easy_getinfo)            \
  X(curl_easy_strerror)           \
  X(curl_easy_cleanup)            \
  X(curl_share_init)              \
  X(curl_share_setopt)            \
  X(curl_share_cleanup)           \
  X(curl_slist_append)            \
  X(curl_slist_free_all)          \
  X(curl_url)                     \
  X(curl_url_set)                 \
  X(curl_url_get)                 \
  X(curl_url_cleanup)             \
  X(curl_free)

struct CurlApi {
  QUORVEX_CURL_FUNCTIONS(QUORVEX_LATE_MEMBER)
  template <typename Visit>
  void each(Visit visit) {
    QUORVEX_CURL_FUNCTIONS(QUORVEX_LATE_VISIT)
  }
};

std::expected<CurlApi, std::string> load_curl() {
  std::expected<CurlApi, std::string> api = load_late_library<CurlApi>(QUORVEX_LIBCURL_SONAME);
  if (api && api->curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    return std::unexpected("failed to initialise the HTTP client");
  }
  return api;
}

// Loaded and set up once per process; the HTTP kind of error when it cannot be.
Result<const CurlApi*> curl_api() {
  static const std::expected<CurlApi, std::string> api = load_curl();
  if (!api) {
    return std::unexpected(Error::http(api.error()));
  }
  return &*api;
}

constexpr const char* k_user_agent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/133.0.0.0 Safari/537.36";
constexpr long k_connect_timeout_ms = 30'000;
constexpr long k_max_redirects = 5;
// Each pooled handle keeps at most one idle connection of its own.
constexpr std::size_t k_max_idle_handles = 100;
// Asked for when a request names no encoding itself; whatever a server sends in an encoding
// libcurl knows is decoded.
constexpr const char* k_accept_encoding = "gzip";

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return true;
  }
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A header that could end its line early would let a session value (a cookie, a token taken from
// a page) write headers of its own.
bool valid_header(std::string_view name, std::string_view value) {
  return !name.empty() && std::all_of(name.begin(), name.end(), is_token_char) &&
         value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

using Clock = std::chrono::steady_clock;

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

// What the callbacks collect during one transfer. Every new status line starts a new answer, so
// only the final answer of a redirect chain remains.
struct Collected {
  HeaderList headers;
  std::string body;
  bool headers_complete = false;

  // The limits of the transfer, and whether it broke one.
  std::size_t max_body = 0;
  bool too_large = false;
  std::chrono::milliseconds idle_timeout{};
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;
  bool went_idle = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& collected = *static_cast<Collected*>(user);
  const std::size_t length = size * count;
  collected.last_activity = Clock::now();
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  if (line.starts_with("HTTP/")) {
    collected.headers.clear();
    collected.body.clear();
    collected.headers_complete = false;
  } else if (line.empty()) {
    collected.headers_complete = true;
  } else if ((line.front() == ' ' || line.front() == '\t') && !collected.headers.empty()) {
    auto& value = collected.headers.back().second;
    value += ' ';
    value += trim(line);
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    collected.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                   std::string(trim(line.substr(colon + 1))));
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& collected = *static_cast<Collected*>(user);
  if (size * count > collected.max_body - collected.body.size()) {
    collected.too_large = true;
    return 0;  // ends the transfer
  }
  collected.body.append(data, size * count);
  return size * count;
}

// Called about once a second whatever happens: ends a transfer that has moved no byte for the
// idle time-out.
int on_progress(void* user, curl_off_t /*down_total*/, curl_off_t down, curl_off_t /*up_total*/,
                curl_off_t up) {
  auto& collected = *static_cast<Collected*>(user);
  const auto now = Clock::now();
  if (down != collected.last_down || up != collected.last_up) {
    collected.last_down = down;
    collected.last_up = up;
    collected.last_activity = now;
    return 0;
  }
  if (now - collected.last_activity >= collected.idle_timeout) {
    collected.went_idle = true;
    return 1;  // ends the transfer
  }
  return 0;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

using Slist = std::unique_ptr<curl_slist, decltype(CurlApi::curl_slist_free_all)>;

// Where a URL leads; nullopt when libcurl does not read it as a URL with a host.
std::optional<UrlOrigin> origin_of(const CurlApi& api, std::string_view url) {
  std::unique_ptr<CURLU, decltype(CurlApi::curl_url_cleanup)> parsed(api.curl_url(),
                                                                     api.curl_url_cleanup);
  if (!parsed || api.curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(),
                                  CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  const auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* text = nullptr;
    if (api.curl_url_get(parsed.get(), which, &text, flags) != CURLUE_OK || text == nullptr) {
      return std::nullopt;
    }
    std::string value(text);
    api.curl_free(text);
    return value;
  };
  std::optional<std::string> scheme = part(CURLUPART_SCHEME, 0);
  std::optional<std::string> host = part(CURLUPART_HOST, 0);
  std::optional<std::string> port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || host->empty()) {
    return std::nullopt;
  }
  UrlOrigin origin;
  std::transform(scheme->begin(), scheme->end(), scheme->begin(), ascii_lower);
  std::transform(host->begin(), host->end(), host->begin(), ascii_lower);
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') {
    *host = host->substr(1, host->size() - 2);
  }
  origin.scheme = std::move(*scheme);
  origin.host = std::move(*host);
  origin.port = port ? std::strtol(port->c_str(), nullptr, 10) : 0;
  return origin;
}

class CurlAgent final : public HttpTransport {
 public:
  CurlAgent(const CurlApi& api, std::optional<std::string> ca_file, HttpLimits limits)
      : m_api(api), m_ca_file(std::move(ca_file)), m_limits(limits) {}
  CurlAgent(const CurlAgent&) = delete;
  CurlAgent& operator=(const CurlAgent&) = delete;

  ~CurlAgent() override {
    // Handles detach from the share when they are cleaned up, so they go first.
    m_idle.clear();
    if (m_share != nullptr) {
      m_api.curl_share_cleanup(m_share);
    }
  }

  bool init() {
    m_share = m_api.curl_share_init();
    if (m_share == nullptr) {
      return false;
    }
    bool ok =
        m_api.curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &CurlAgent::lock) == CURLSHE_OK &&
        m_api.curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &CurlAgent::unlock) == CURLSHE_OK &&
        m_api.curl_share_setopt(m_share, CURLSHOPT_USERDATA, this) == CURLSHE_OK;
    // Connections are not shared through the share object: libcurl does not support using one
    // connection cache from concurrent threads. Pooled handles keep their connections instead.
    for (const curl_lock_data data :
         {CURL_LOCK_DATA_COOKIE, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
      ok = ok && m_api.curl_share_setopt(m_share, CURLSHOPT_SHARE, data) == CURLSHE_OK;
    }
    return ok;
  }

  Result<HttpResponse> send(const HttpRequest& request) override {
    if (request.redirects == Redirects::Follow) {
      return transfer(request, /*follow=*/true);
    }
    // Each hop is checked before anything goes out to it.
    HttpRequest hop = request;
    for (long hops = 0;; ++hops) {
      std::string next;
      Result<HttpResponse> response = transfer(hop, /*follow=*/false, &next);
      if (!response || !is_redirect(response->status) || next.empty()) {
        return response;
      }
      if (hops == k_max_redirects) {
        return std::unexpected(
            Error::http(fmt::format("Maximum ({}) redirects followed", k_max_redirects)));
      }
      const std::optional<UrlOrigin> from = origin_of(m_api, hop.url);
      const std::optional<UrlOrigin> to = origin_of(m_api, next);
      if (!from || !to || *from != *to) {
        return std::unexpected(Error::http(fmt::format(
            "{} {} was redirected to another origin ({}); the request is not sent there",
            request.method, request.url, next)));
      }
      // As browsers do: 303, and 301/302 after a POST, continue as a GET without the body.
      if (response->status == 303 ||
          ((response->status == 301 || response->status == 302) && hop.method == "POST")) {
        hop.method = "GET";
        hop.body.reset();
      }
      hop.url = std::move(next);
    }
  }

 private:
  // One transfer; `follow` lets libcurl follow redirects itself. Without it, the URL a redirect
  // names goes to `redirect_url`.
  Result<HttpResponse> transfer(const HttpRequest& request, bool follow,
                                std::string* redirect_url = nullptr) {
    HeaderList headers;
    for (const auto& [name, value] : request.headers) {
      if (!valid_header(name, value)) {
        return std::unexpected(Error::http(fmt::format("invalid header {}", debug_repr(name))));
      }
      set_header(headers, name, value);
    }

    Slist header_lines(nullptr, m_api.curl_slist_free_all);
    const auto add_line = [this, &header_lines](const std::string& line) {
      curl_slist* grown = m_api.curl_slist_append(header_lines.get(), line.c_str());
      if (grown != nullptr) {
        (void)header_lines.release();  // now owned by `grown`
        header_lines.reset(grown);
      }
      return grown != nullptr;
    };
    bool lines_ok = true;
    bool has_content_type = false;
    for (const auto& [name, value] : headers) {
      has_content_type = has_content_type || iequals(name, "Content-Type");
      // libcurl drops a header written "Name:"; "Name;" sends it with an empty value.
      lines_ok = lines_ok && add_line(value.empty() ? name + ";" : name + ": " + value);
    }
    // libcurl would otherwise label a body as a form and ask large ones to wait for
    // "100 Continue".
    if (request.body && !has_content_type) {
      lines_ok = lines_ok && add_line("Content-Type:");
    }
    lines_ok = lines_ok && add_line("Expect:");
    if (!lines_ok) {
      return std::unexpected(Error::http("out of memory building the request"));
    }

    std::unique_ptr<EasyHandle> handle = checkout();
    if (!handle) {
      return std::unexpected(Error::http("failed to create an HTTP handle"));
    }
    CURL* curl = handle->curl;
    Collected collected;
    collected.max_body = m_limits.max_answer_bytes;
    collected.idle_timeout = m_limits.idle_timeout;
    // Only these options differ between requests; each is set for every request, starting from a
    // plain GET, so nothing of the handle's previous request carries over.
    handle->error[0] = '\0';
    m_api.curl_easy_setopt(curl, CURLOPT_HEADERDATA, &collected);
    m_api.curl_easy_setopt(curl, CURLOPT_WRITEDATA, &collected);
    m_api.curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &collected);
    m_api.curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    // Once on https, a redirect may not lead to plain http.
    m_api.curl_easy_setopt(
        curl, CURLOPT_REDIR_PROTOCOLS_STR,
        starts_with_ignoring_case(request.url, "https:") ? "https" : "http,https");
    m_api.curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    m_api.curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_lines.get());
    m_api.curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    m_api.curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
    if (request.body) {
      m_api.curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body->size()));
      m_api.curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->c_str());
    } else if (request.method == "HEAD") {
      m_api.curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    }
    if (request.method != "GET" && request.method != "HEAD" &&
        !(request.method == "POST" && request.body)) {
      m_api.curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    const CURLcode code = m_api.curl_easy_perform(curl);
    // The handle holds these by pointer; none may outlive this call.
    m_api.curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    m_api.curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
    m_api.curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
    m_api.curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    m_api.curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);

    // The handle's connection is in an unknown state after these; it is let go.
    if (collected.too_large) {
      return std::unexpected(
          Error::http(fmt::format("the answer from {} is larger than {} MiB", request.url,
                                  m_limits.max_answer_bytes >> 20)));
    }
    if (collected.went_idle) {
      return std::unexpected(
          Error::http(fmt::format("no data from {} for {} seconds", request.url,
                                  std::chrono::duration<double>(m_limits.idle_timeout).count())));
    }

    long status = 0;
    m_api.curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    const char* effective_url = nullptr;
    m_api.curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective_url);

    HttpResponse response;
    response.status = status;
    response.url = effective_url != nullptr ? effective_url : request.url;
    response.headers = std::move(collected.headers);
    response.body = std::move(collected.body);

    if (redirect_url != nullptr) {
      const char* next = nullptr;
      m_api.curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next);
      *redirect_url = next != nullptr ? next : "";
    }

    if (code != CURLE_OK) {
      const std::string description = handle->error[0] != '\0' ? std::string(handle->error.data())
                                                               : m_api.curl_easy_strerror(code);
      // An answer whose header block arrived counts as an answer, even when its body then
      // failed; a redirect that could not be followed does not.
      const bool redirecting =
          status >= 300 && status < 400 && !response.header_values("Location").empty();
      if (!collected.headers_complete || status < 200 || redirecting ||
          code == CURLE_TOO_MANY_REDIRECTS) {
        // The handle's connection state is unknown; let it go.
        return std::unexpected(Error::http(description));
      }
      response.body_error = description;
      return response;
    }
    give_back(std::move(handle));
    return response;
  }

  struct EasyHandle {
    const CurlApi& api;
    CURL* curl = nullptr;
    std::array<char, CURL_ERROR_SIZE> error{};

    explicit EasyHandle(const CurlApi& library) : api(library) {}
    EasyHandle(const EasyHandle&) = delete;
    EasyHandle& operator=(const EasyHandle&) = delete;
    ~EasyHandle() {
      if (curl != nullptr) {
        api.curl_easy_cleanup(curl);
      }
    }
  };

  static void lock(CURL* /*handle*/, curl_lock_data data, curl_lock_access /*access*/, void* user) {
    static_cast<CurlAgent*>(user)->m_share_locks.at(static_cast<std::size_t>(data)).lock();
  }

  static void unlock(CURL* /*handle*/, curl_lock_data data, void* user) {
    static_cast<CurlAgent*>(user)->m_share_locks.at(static_cast<std::size_t>(data)).unlock();
  }

  std::unique_ptr<EasyHandle> checkout() {
    {
      std::scoped_lock lock(m_idle_mutex);
      if (!m_idle.empty()) {
        std::unique_ptr<EasyHandle> handle = std::move(m_idle.back());
        m_idle.pop_back();
        return handle;
      }
    }
    auto handle = std::make_unique<EasyHandle>(m_api);
    handle->curl = m_api.curl_easy_init();
    if (handle->curl == nullptr || !configure(*handle)) {
      return nullptr;
    }
    return handle;
  }

  void give_back(std::unique_ptr<EasyHandle> handle) {
    std::scoped_lock lock(m_idle_mutex);
    if (m_idle.size() < k_max_idle_handles) {
      m_idle.push_back(std::move(handle));
    }
  }

  // The agent's settings, made once per handle. A pooled handle is not reset between requests:
  // curl_easy_reset would drop the cookie engine's bookkeeping (and leak it) while the share and
  // the connection stay.
  bool configure(EasyHandle& handle) const {
    CURL* curl = handle.curl;
    bool ok =
        m_api.curl_easy_setopt(curl, CURLOPT_SHARE, m_share) == CURLE_OK &&
        m_api.curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "") == CURLE_OK &&  // in-memory store
        m_api.curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, handle.error.data()) == CURLE_OK &&
        m_api.curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        m_api.curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        m_api.curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        m_api.curl_easy_setopt(curl, CURLOPT_HTTP_VERSION,
                               static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK &&
        m_api.curl_easy_setopt(curl, CURLOPT_USERAGENT, k_user_agent) == CURLE_OK &&
        m_api.curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, k_connect_timeout_ms) == CURLE_OK &&
        m_api.curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
        m_api.curl_easy_setopt(curl, CURLOPT_MAXREDIRS, k_max_redirects) == CURLE_OK &&
        // An empty proxy also keeps the proxy environment variables out.
        m_api.curl_easy_setopt(curl, CURLOPT_PROXY, "") == CURLE_OK &&
        m_api.curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L) == CURLE_OK &&
        m_api.curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, 1L) == CURLE_OK &&
        m_api.curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, k_accept_encoding) == CURLE_OK &&
        m_api.curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
        m_api.curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
        m_api.curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK &&
        m_api.curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK &&
        m_api.curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress) == CURLE_OK &&
        m_api.curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    if (ok && m_ca_file) {
      ok = m_api.curl_easy_setopt(curl, CURLOPT_CAINFO, m_ca_file->c_str()) == CURLE_OK;
    }
    return ok;
  }

  const CurlApi& m_api;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> m_share_locks;
  CURLSH* m_share = nullptr;
  const std::optional<std::string> m_ca_file;
  const HttpLimits m_limits;
  std::mutex m_idle_mutex;
  std::vector<std::unique_ptr<EasyHandle>> m_idle;
};

}  // namespace

void set_header(HeaderList& headers, std::string_view name, std::string value) {
  for (auto& [existing, existing_value] : headers) {
    if (iequals(existing, name)) {
      existing_value = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::string(name), std::move(value));
}

std::vector<std::string> HttpResponse::header_values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [header, value] : headers) {
    if (iequals(header, name)) {
      values.push_back(value);
    }
  }
  return values;
}

Result<std::string> HttpResponse::text() const {
  if (body_error) {
    return std::unexpected(Error::io(*body_error));
  }
  if (!is_valid_utf8(body)) {
    return std::unexpected(Error::io("response body is not valid UTF-8"));
  }
  return body;
}

Result<std::shared_ptr<HttpTransport>> make_http_agent(HttpLimits limits) {
  Result<const CurlApi*> api = curl_api();
  if (!api) {
    return std::unexpected(std::move(api.error()));
  }
  std::optional<std::string> ca_file;
  if (const char* value = std::getenv("SSL_CERT_FILE"); value != nullptr && *value != '\0') {
    ca_file = value;
  }
  auto agent = std::make_shared<CurlAgent>(**api, std::move(ca_file), limits);
  if (!agent->init()) {
    return std::unexpected(Error::http("failed to set up the HTTP client"));
  }
  return agent;
}

Result<std::optional<UrlOrigin>> url_origin(std::string_view url) {
  Result<const CurlApi*> api = curl_api();
  if (!api) {
    return std::unexpected(std::move(api.error()));
  }
  return origin_of(**api, url);
}

Error status_error(const HttpResponse& response) {
  const auto text = response.text();
  return Error::http(fmt::format("HTTP {} from {}: {}", response.status, response.url,
                                 text ? *text : std::string()));
}

Result<HttpResponse> send_checked(HttpTransport& transport, const HttpRequest& request) {
  auto response = transport.send(request);
  if (response && response->status >= 400) {
    return std::unexpected(status_error(*response));
  }
  return response;
}

std::string percent_encode(std::string_view text) {
  static constexpr char k_hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(k_hex[byte >> 4]);
      out.push_back(k_hex[byte & 0x0F]);
    }
  }
  return out;
}

std::string url_with_query(std::string_view url, std::initializer_list<QueryParam> params) {
  std::string out(url);
  bool need_separator = out.empty() || (out.back() != '?' && out.back() != '&');
  char separator = out.find('?') == std::string::npos ? '?' : '&';
  for (const QueryParam& param : params) {
    if (need_separator) {
      out.push_back(separator);
    }
    out += percent_encode(param.name);
    out.push_back('=');
    out += percent_encode(param.value);
    need_separator = true;
    separator = '&';
  }
  return out;
}

}  // namespace quorvex::dxtrade
