#pragma once

// The session's HTTP agent and the request and response values every DXtrade request uses.
// The agent is the only code that talks to the HTTP library; callers see these types only.

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvex/error.hpp"

namespace quorvex::dxtrade {

// Header lines in the order they are sent or were received.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Sets `name` to `value`: replaces the value of an earlier header of that name (compared without
// regard to case) where it stands, or appends the header.
void set_header(HeaderList& headers, std::string_view name, std::string value);

// Which redirects a request follows.
enum class Redirects {
  // Any, up to five; never from https to http.
  Follow,
  // Only to the same origin (scheme, host and port): a request whose body must not reach anyone
  // else. A redirect elsewhere fails the request, and nothing is sent there.
  SameOrigin,
};

struct HttpRequest {
  std::string method = "GET";  // "GET", "POST", "PUT", "DELETE", ...
  std::string url;
  // Sent in this order, after the agent's own lines: Host, User-Agent, Accept and
  // Accept-Encoding when the list has none, and the Cookie line of the agent's store. A body
  // adds Content-Length at the end. An empty value is sent as an empty header, not dropped.
  // Values must not hold line breaks.
  HeaderList headers;
  // Absent: the request has no body. Present (also when empty): sent with its Content-Length.
  std::optional<std::string> body;
  Redirects redirects = Redirects::Follow;
};

// One answer, whatever its status.
struct HttpResponse {
  long status = 0;
  std::string url;     // the URL that answered, after redirects
  HeaderList headers;  // of the final answer, in the order received
  std::string body;    // decoded when the server compressed it
  // Set when the body could not be received or decoded completely; `body` then holds only what
  // arrived, and the text is the HTTP client's description of the failure.
  std::optional<std::string> body_error;

  // Every value of the header `name` (any case), in the order received.
  std::vector<std::string> header_values(std::string_view name) const;
  // Every Set-Cookie value, in the order received.
  std::vector<std::string> set_cookies() const { return header_values("Set-Cookie"); }

  // The body as UTF-8 text; the IO kind of error when it could not be received or is not UTF-8.
  Result<std::string> text() const;
};

// Sends requests. Implementations are safe to use from several threads at once.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;

  // A response of any status, or the HTTP kind of error with the client's description when no
  // answer came (name resolution, connection, TLS, too many redirects, malformed URL, ...).
  virtual Result<HttpResponse> send(const HttpRequest& request) = 0;
};

// The limits of an agent. The defaults are the production ones; tests shorten them.
struct HttpLimits {
  // A request fails when no byte has come or gone for this long (a slow but moving answer is
  // never cut); connecting has its own 30 s.
  std::chrono::milliseconds idle_timeout{60'000};
  // A larger answer, counted after decoding, fails the request.
  std::size_t max_answer_bytes = std::size_t{64} << 20;
};

// The session's agent: a browser User-Agent, 30 s to connect, the idle time-out and answer size
// limit above, up to 5 redirects (never from https to http), no proxy (the proxy environment
// variables are ignored), reusable connections, TCP no-delay, HTTP/1.1, bodies decoded from gzip
// (and deflate, br, zstd), and its own cookie store (RFC 6265 rules; redirect hops included)
// whose matching cookies go out as one more Cookie line on later requests.
// TLS trusts the system's public roots; when SSL_CERT_FILE is set (read here, once), the file it
// names takes the place of the system's bundle file. Peer and host name are always verified.
// The HTTP library is opened by the first call of the process (or of url_origin); when it cannot
// be, the error is of the HTTP kind and says which library and why, as the dynamic loader would.
[[nodiscard]] Result<std::shared_ptr<HttpTransport>> make_http_agent(HttpLimits limits = {});

// Where a URL leads: its scheme and host in lower case (an IPv6 host without brackets) and its
// port (the scheme's default when none is written). nullopt when the text is not a URL with a
// scheme and a host; the HTTP kind of error when the HTTP library cannot be loaded.
struct UrlOrigin {
  std::string scheme;
  std::string host;
  long port = 0;
  bool operator==(const UrlOrigin&) const = default;
};
Result<std::optional<UrlOrigin>> url_origin(std::string_view url);

// "HTTP {status} from {url}: {body}"; the body is left empty when it cannot be read as text.
Error status_error(const HttpResponse& response);

// Sends the request and turns an answer with status 400 or above into `status_error`.
Result<HttpResponse> send_checked(HttpTransport& transport, const HttpRequest& request);

// RFC 3986 percent-encoding: unreserved characters stay, every other byte becomes %XX.
std::string percent_encode(std::string_view text);

struct QueryParam {
  std::string_view name;
  std::string_view value;
};

// `url` followed by the parameters as a query, names and values percent-encoded, so that no
// value can add or end a parameter. Plain alphanumeric values appear unchanged.
std::string url_with_query(std::string_view url, std::initializer_list<QueryParam> params);

}  // namespace quorvex::dxtrade
