#include "dxtrade/websocket.hpp"

#include <algorithm>
#include <cstdlib>
#include <expected>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

// Before Asio: OpenSSL's functions become pointers set on first use (see there).
#include "dxtrade/late_openssl.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "quorvex/debug.hpp"

namespace quorvex::dxtrade {

namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::string_view k_closed_normally = "connection closed normally";
constexpr std::string_view k_already_closed = "operation on a closed connection";
// Every handler of an aborted operation runs within this once its socket is closed.
constexpr auto k_drain_limit = std::chrono::seconds(5);

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

Error build_error(std::string_view reason) {
  return Error::websocket(fmt::format("Failed to build WS request: {}", reason));
}

// ---------------------------------------------------------------------------------------------
// URLs

struct WsUrl {
  bool tls = false;
  std::string host;       // without the brackets of an IPv6 literal
  std::string port;       // as written, or the scheme's default
  std::string authority;  // host and port as written, for a Host header
  std::string target;     // path and query; "/" at least
};

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~%!$&'()*+,;=").find(c) != std::string_view::npos;
}

// The URL forms the request line and the Host header, so whatever could end or split them (white
// space, control characters, bytes outside ASCII) is refused; a fragment has no place in a
// WebSocket URL.
std::expected<WsUrl, std::string> parse_url(std::string_view url) {
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) {
      return std::unexpected("invalid character in URL");
    }
  }
  if (url.find('#') != std::string_view::npos) {
    return std::unexpected("fragment in URL");
  }
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) {
    return std::unexpected("URL without scheme");
  }
  WsUrl out;
  const std::string scheme = lower(url.substr(0, scheme_end));
  if (scheme == "wss") {
    out.tls = true;
  } else if (scheme != "ws") {
    return std::unexpected(fmt::format("unsupported URL scheme {}", debug_repr(scheme)));
  }
  const std::string_view rest = url.substr(scheme_end + 3);
  const auto authority_end = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, authority_end);
  if (authority.find('@') != std::string_view::npos) {
    return std::unexpected("user information in URL");
  }
  std::string_view host;
  std::string_view after_host;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) {
      return std::unexpected("invalid IPv6 address in URL");
    }
    host = authority.substr(1, close - 1);
    boost::system::error_code ec;
    (void)net::ip::make_address_v6(std::string(host), ec);
    if (ec) {
      return std::unexpected("invalid IPv6 address in URL");
    }
    after_host = authority.substr(close + 1);
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    after_host = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    if (!std::all_of(host.begin(), host.end(), is_host_char)) {
      return std::unexpected("invalid host in URL");
    }
  }
  if (host.empty()) {
    return std::unexpected("empty host");
  }
  std::string_view port;
  if (!after_host.empty()) {
    if (after_host.front() != ':') {
      return std::unexpected("invalid port in URL");
    }
    port = after_host.substr(1);
  }
  if (!port.empty()) {
    const bool digits = port.size() <= 5 && std::all_of(port.begin(), port.end(), [](char c) {
                          return c >= '0' && c <= '9';
                        });
    const int number = digits ? std::atoi(std::string(port).c_str()) : 0;
    if (number < 1 || number > 65535) {
      return std::unexpected("invalid port in URL");
    }
  }
  out.host = std::string(host);
  out.port = port.empty() ? std::string(out.tls ? "443" : "80") : std::string(port);
  out.authority = std::string(authority);
  const std::string_view target =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  out.target = target.starts_with('/') ? std::string(target) : "/" + std::string(target);
  return out;
}

// Where a Location header points, as a WebSocket URL: HTTP schemes become their WebSocket
// counterparts, and references without a scheme are taken relative to the URL that answered.
std::expected<std::string, std::string> resolve_location(const WsUrl& base,
                                                         std::string_view location) {
  while (!location.empty() && (location.front() == ' ' || location.front() == '\t')) {
    location.remove_prefix(1);
  }
  while (!location.empty() && (location.back() == ' ' || location.back() == '\t')) {
    location.remove_suffix(1);
  }
  const std::string scheme = base.tls ? "wss" : "ws";
  const auto scheme_end = location.find("://");
  if (scheme_end != std::string_view::npos && location.find_first_of("/?") > scheme_end) {
    const std::string given = lower(location.substr(0, scheme_end));
    std::string mapped;
    if (given == "http" || given == "ws") {
      mapped = "ws";
    } else if (given == "https" || given == "wss") {
      mapped = "wss";
    } else {
      return std::unexpected(
          fmt::format("redirection to an unsupported scheme {}", debug_repr(given)));
    }
    return mapped + std::string(location.substr(scheme_end));
  }
  if (location.starts_with("//")) {
    return scheme + ":" + std::string(location);
  }
  const std::string origin = scheme + "://" + base.authority;
  if (location.starts_with('/')) {
    return origin + std::string(location);
  }
  // A view of the target itself: a substring of it would end with this statement.
  std::string_view path = std::string_view(base.target).substr(0, base.target.find('?'));
  path = path.substr(0, path.rfind('/') + 1);
  return origin + std::string(path) + std::string(location);
}

// ---------------------------------------------------------------------------------------------
// Headers

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A value holding a line break or another control character could end its header early and add
// headers of its own.
std::optional<std::string> header_problem(const std::string& name, const std::string& value) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), is_token_char)) {
    return fmt::format("invalid header name {}", debug_repr(name));
  }
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
      return fmt::format("invalid value of header {}", name);
    }
  }
  return std::nullopt;
}

bool has_header(const HeaderList& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [name](const auto& header) { return iequals(header.first, name); });
}

// The headers in the order they are sent; the key's value is filled in when the request is made.
HeaderList complete_headers(const HeaderList& given, const WsUrl& url) {
  HeaderList headers = given;
  const std::pair<std::string_view, std::string> needed[] = {
      {"Host", url.authority},         {"Connection", "Upgrade"}, {"Upgrade", "websocket"},
      {"Sec-WebSocket-Version", "13"}, {"Sec-WebSocket-Key", ""},
  };
  for (const auto& [name, value] : needed) {
    if (!has_header(headers, name)) {
      headers.emplace_back(std::string(name), value);
    }
  }
  return headers;
}

// The headers for the next hop of a redirection. Session cookies belong to the host that set
// them, so another host or port gets none, and its own name in Host.
HeaderList headers_for_hop(const HeaderList& headers, const WsUrl& from, const WsUrl& to) {
  if (iequals(from.host, to.host) && from.port == to.port) {
    return headers;
  }
  HeaderList out = headers;
  for (auto& [name, value] : out) {
    if (iequals(name, "Host")) {
      value = to.authority;
    } else if (iequals(name, "Cookie")) {
      value.clear();
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Running the event loop

// Runs `io` until `done` is set or `deadline` passes (never, when absent). False on the deadline.
bool run_until(net::io_context& io, const bool& done, std::optional<Clock::time_point> deadline) {
  while (!done) {
    if (io.stopped()) {
      io.restart();
    }
    std::size_t ran = 0;
    if (deadline) {
      if (Clock::now() >= *deadline) {
        return false;
      }
      ran = io.run_one_until(*deadline);
    } else {
      ran = io.run_one();
    }
    if (ran == 0 && io.stopped()) {
      // Nothing is pending, so nothing could still set `done`.
      return done;
    }
  }
  return true;
}

std::optional<Clock::time_point> deadline_after(std::optional<std::chrono::milliseconds> timeout) {
  if (!timeout) {
    return std::nullopt;
  }
  return Clock::now() + *timeout;
}

std::string describe(const beast::error_code& ec) {
  if (ec == websocket::error::closed) {
    return std::string(k_closed_normally);
  }
  if (ec == net::error::eof || ec == http::error::end_of_stream) {
    return "connection closed without a close message";
  }
  return ec.message();
}

// Closes the TCP connection under `stream` and lets the aborted operations finish, so that no
// handler outlives what it refers to.
template <typename Stream>
void drop(net::io_context& io, Stream& stream) {
  beast::error_code ignored;
  auto& socket = beast::get_lowest_layer(stream);
  if (socket.is_open()) {
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }
  io.restart();
  io.run_for(k_drain_limit);
}

// ---------------------------------------------------------------------------------------------
// The connection

struct Runtime {
  net::io_context io;
  std::optional<ssl::context> tls;  // made for the first "wss" hop
};

using PlainStream = tcp::socket;
using TlsStream = ssl::stream<tcp::socket>;

template <typename Next>
class BeastChannel final : public MessageChannel {
 public:
  using Stream = websocket::stream<Next, false>;

  BeastChannel(std::unique_ptr<Runtime> runtime, std::unique_ptr<Stream> stream,
               const ChannelLimits& limits)
      : m_runtime(std::move(runtime)), m_limits(limits), m_stream(std::move(stream)) {
    m_stream->control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close) {
        m_close_received = true;
      }
    });
  }

  BeastChannel(const BeastChannel&) = delete;
  BeastChannel& operator=(const BeastChannel&) = delete;

  ~BeastChannel() override {
    m_stream->control_callback();
    drop(m_runtime->io, *m_stream);
  }

  ChannelRead read() override {
    if (m_end) {
      return *m_end;
    }
    if (!m_read_pending) {
      m_read_pending = true;
      m_read_done = false;
      m_stream->async_read(m_buffer, [this](const beast::error_code& ec, std::size_t) {
        m_read_error = ec;
        m_read_done = true;
      });
    }
    if (!run_until(m_runtime->io, m_read_done, deadline_after(m_read_timeout))) {
      if (!m_close_received) {
        return {ChannelRead::Kind::TimedOut, {}};
      }
      // The peer said goodbye but keeps the connection open; nothing more can come of it.
      end_connection({ChannelRead::Kind::Closed, std::string(k_closed_normally)});
      return *m_end;
    }
    m_read_pending = false;
    if (m_read_error) {
      const bool closed = m_read_error == websocket::error::closed ||
                          (m_close_received && m_read_error == net::error::operation_aborted);
      end_connection(closed ? ChannelRead{ChannelRead::Kind::Closed, std::string(k_closed_normally)}
                            : ChannelRead{ChannelRead::Kind::Failed, describe(m_read_error)});
      return *m_end;
    }
    ChannelRead outcome{ChannelRead::Kind::Other, {}};
    if (m_stream->got_text()) {
      outcome.kind = ChannelRead::Kind::Text;
      outcome.text = beast::buffers_to_string(m_buffer.data());
    }
    m_buffer.consume(m_buffer.size());
    // One very large message should not pin its memory for the rest of the session.
    if (m_buffer.capacity() > k_kept_buffer_bytes) {
      m_buffer.shrink_to_fit();
    }
    return outcome;
  }

  void set_read_timeout(std::chrono::milliseconds timeout) override {
    if (timeout > std::chrono::milliseconds::zero()) {
      m_read_timeout = timeout;
    }
  }

  Result<void> write_text(std::string_view text) override {
    if (m_end || !m_stream->is_open()) {
      return std::unexpected(Error::websocket(std::string(k_already_closed)));
    }
    m_stream->text(true);
    m_op_done = false;
    m_stream->async_write(net::buffer(text.data(), text.size()),
                          [this](const beast::error_code& ec, std::size_t) {
                            m_op_error = ec;
                            m_op_done = true;
                          });
    if (!run_until(m_runtime->io, m_op_done, Clock::now() + m_limits.exchange_timeout)) {
      end_connection({ChannelRead::Kind::Failed, "write timed out"});
      return std::unexpected(Error::websocket("write timed out"));
    }
    if (m_op_error) {
      return std::unexpected(Error::websocket(describe(m_op_error)));
    }
    return {};
  }

  Result<void> close() override {
    if (m_end || !m_stream->is_open()) {
      end_connection({ChannelRead::Kind::Closed, std::string(k_closed_normally)});
      return std::unexpected(Error::websocket(std::string(k_already_closed)));
    }
    m_op_done = false;
    m_stream->async_close(websocket::close_reason{},  // no status code
                          [this](const beast::error_code& ec) {
                            m_op_error = ec;
                            m_op_done = true;
                          });
    const bool finished =
        run_until(m_runtime->io, m_op_done, Clock::now() + m_limits.close_timeout);
    const beast::error_code error = m_op_error;
    end_connection({ChannelRead::Kind::Closed, std::string(k_closed_normally)});
    // A peer that does not finish the closing exchange in time has still been sent the message.
    if (finished && error && error != net::error::operation_aborted &&
        error != websocket::error::closed) {
      return std::unexpected(Error::websocket(describe(error)));
    }
    return {};
  }

  void interrupt() override {
    // The posted handler runs on the thread that runs the event loop, in a read or at the latest
    // in the destructor, so the stream is never touched from two threads at once.
    net::post(m_runtime->io, [this] {
      beast::error_code ignored;
      auto& socket = beast::get_lowest_layer(*m_stream);
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      socket.close(ignored);
    });
  }

 private:
  static constexpr std::size_t k_kept_buffer_bytes = std::size_t{1} << 20;

  // Drops the connection, if still there, and answers every later read with `outcome`.
  void end_connection(ChannelRead outcome) {
    if (!m_end) {
      m_end = std::move(outcome);
    }
    drop(m_runtime->io, *m_stream);
    m_read_pending = false;
  }

  // Declared before the stream, which goes first: what its operations refer to outlives them.
  std::unique_ptr<Runtime> m_runtime;
  const ChannelLimits m_limits;
  std::optional<std::chrono::milliseconds> m_read_timeout;
  beast::flat_buffer m_buffer;
  bool m_read_pending = false;
  bool m_read_done = false;
  beast::error_code m_read_error;
  // A write or a close; never both at once.
  bool m_op_done = false;
  beast::error_code m_op_error;
  bool m_close_received = false;
  std::optional<ChannelRead> m_end;
  std::unique_ptr<Stream> m_stream;
};

// ---------------------------------------------------------------------------------------------
// Opening

struct Redirect {
  std::string location;
};

using HopOutcome = std::variant<std::unique_ptr<MessageChannel>, Redirect, Error>;

Result<void> load_trust(ssl::context& context) {
  beast::error_code ec;
  const char* file = std::getenv("SSL_CERT_FILE");
  if (file != nullptr && *file != '\0') {
    context.load_verify_file(file, ec);
    if (ec) {
      return std::unexpected(Error::websocket(
          fmt::format("cannot load the certificates of SSL_CERT_FILE {}: {}", file, ec.message())));
    }
  } else {
    context.set_default_verify_paths(ec);
    if (ec) {
      return std::unexpected(
          Error::websocket(fmt::format("cannot load the system's certificates: {}", ec.message())));
    }
  }
  context.set_verify_mode(ssl::verify_peer);
  SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
  return {};
}

// Names the host the certificate must be issued for, and sends it as SNI unless it is an address.
Result<void> expect_host(TlsStream& stream, const std::string& host) {
  SSL* handle = stream.native_handle();
  boost::system::error_code ec;
  (void)net::ip::make_address(host, ec);
  bool ok = false;
  if (ec) {
    SSL_set_hostflags(handle, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    ok = SSL_set_tlsext_host_name(handle, host.c_str()) == 1 &&
         SSL_set1_host(handle, host.c_str()) == 1;
  } else {
    ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle), host.c_str()) == 1;
  }
  if (!ok) {
    return std::unexpected(Error::websocket(fmt::format("cannot check certificates for {}", host)));
  }
  return {};
}

std::string tls_failure(TlsStream& stream, const beast::error_code& ec) {
  const long verdict = SSL_get_verify_result(stream.native_handle());
  if (verdict != X509_V_OK) {
    return fmt::format("TLS handshake failed: certificate verify failed: {}",
                       X509_verify_cert_error_string(verdict));
  }
  return fmt::format("TLS handshake failed: {}", describe(ec));
}

// The request Beast builds is replaced field by field, so that the headers go out exactly in the
// caller's order and spelling; only the key is Beast's, as it checks the answer against it.
void write_headers(websocket::request_type& request, const HeaderList& headers) {
  const std::string key(request[http::field::sec_websocket_key]);
  request.clear();
  for (const auto& [name, value] : headers) {
    request.insert(name, iequals(name, "Sec-WebSocket-Key") ? key : value);
  }
}

// One connection attempt: connect, TLS for "wss", and the upgrade exchange.
template <typename Next>
HopOutcome run_hop(std::unique_ptr<Runtime>& runtime, const WsUrl& url, const HeaderList& headers,
                   const ChannelLimits& limits) {
  constexpr bool k_tls = std::is_same_v<Next, TlsStream>;
  net::io_context& io = runtime->io;

  bool done = false;
  beast::error_code error;
  tcp::resolver::results_type addresses;
  tcp::resolver resolver(io);
  resolver.async_resolve(url.host, url.port,
                         [&](const beast::error_code& ec, tcp::resolver::results_type results) {
                           error = ec;
                           addresses = std::move(results);
                           done = true;
                         });
  (void)run_until(io, done, std::nullopt);
  if (error) {
    return Error::websocket(fmt::format("cannot resolve {}: {}", url.host, error.message()));
  }

  std::unique_ptr<websocket::stream<Next, false>> stream;
  if constexpr (k_tls) {
    if (!runtime->tls) {
      if (Result<void> loaded = load_openssl(); !loaded) {
        return loaded.error();
      }
      runtime->tls.emplace(ssl::context::tls_client);
      if (auto trusted = load_trust(*runtime->tls); !trusted) {
        return trusted.error();
      }
    }
    stream = std::make_unique<websocket::stream<Next, false>>(io, *runtime->tls);
  } else {
    stream = std::make_unique<websocket::stream<Next, false>>(io);
  }
  auto& socket = beast::get_lowest_layer(*stream);

  // Addresses are tried in turn until one accepts; the system bounds each attempt.
  done = false;
  net::async_connect(socket, addresses, [&](const beast::error_code& ec, const tcp::endpoint&) {
    error = ec;
    done = true;
  });
  (void)run_until(io, done, std::nullopt);
  if (error) {
    return Error::websocket(
        fmt::format("cannot connect to {}:{}: {}", url.host, url.port, error.message()));
  }
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);

  const auto deadline = Clock::now() + limits.exchange_timeout;
  if constexpr (k_tls) {
    if (auto named = expect_host(stream->next_layer(), url.host); !named) {
      return named.error();
    }
    done = false;
    stream->next_layer().async_handshake(ssl::stream_base::client,
                                         [&](const beast::error_code& ec) {
                                           error = ec;
                                           done = true;
                                         });
    if (!run_until(io, done, deadline)) {
      drop(io, *stream);
      return Error::websocket("TLS handshake timed out");
    }
    if (error) {
      return Error::websocket(tls_failure(stream->next_layer(), error));
    }
  }

  stream->read_message_max(limits.max_message_bytes);
  stream->set_option(websocket::stream_base::decorator(
      [&headers](websocket::request_type& request) { write_headers(request, headers); }));
  websocket::response_type response;
  done = false;
  stream->async_handshake(response, url.authority, url.target, [&](const beast::error_code& ec) {
    error = ec;
    done = true;
  });
  if (!run_until(io, done, deadline)) {
    drop(io, *stream);
    return Error::websocket("timed out waiting for the answer to the upgrade request");
  }
  if (error == websocket::error::upgrade_declined) {
    const unsigned status = response.result_int();
    if (status >= 300 && status < 400) {
      const auto location = response.find(http::field::location);
      if (location == response.end()) {
        drop(io, *stream);
        return Error::websocket(fmt::format("redirection (HTTP {}) without Location", status));
      }
      Redirect redirect{std::string(location->value())};
      drop(io, *stream);
      return redirect;
    }
    drop(io, *stream);
    return Error::websocket(
        fmt::format("{} (HTTP {} {})", error.message(), status, std::string(response.reason())));
  }
  if (error) {
    drop(io, *stream);
    const bool unanswered = error == net::error::eof || error == http::error::end_of_stream;
    return Error::websocket(fmt::format(
        "upgrade failed: {}",
        unanswered ? "the server closed the connection without answering" : describe(error)));
  }
  // The decorator refers to `headers`, which this call does not outlive.
  stream->set_option(websocket::stream_base::decorator([](websocket::request_type&) {}));
  return std::make_unique<BeastChannel<Next>>(std::move(runtime), std::move(stream), limits);
}

}  // namespace

Result<std::unique_ptr<MessageChannel>> open_channel(std::string_view url,
                                                     const HeaderList& headers,
                                                     const ChannelLimits& limits,
                                                     Diagnostics& diagnostics) {
  auto parsed = parse_url(url);
  if (!parsed) {
    return std::unexpected(build_error(parsed.error()));
  }
  for (const auto& [name, value] : headers) {
    if (auto problem = header_problem(name, value)) {
      return std::unexpected(build_error(*problem));
    }
  }
  HeaderList hop_headers = complete_headers(headers, *parsed);
  WsUrl hop_url = std::move(*parsed);

  auto runtime = std::make_unique<Runtime>();
  for (int redirects = 0;; ++redirects) {
    HopOutcome outcome = hop_url.tls ? run_hop<TlsStream>(runtime, hop_url, hop_headers, limits)
                                     : run_hop<PlainStream>(runtime, hop_url, hop_headers, limits);
    if (auto* channel = std::get_if<std::unique_ptr<MessageChannel>>(&outcome)) {
      return std::move(*channel);
    }
    if (auto* error = std::get_if<Error>(&outcome)) {
      return std::unexpected(std::move(*error));
    }
    const std::string& location = std::get<Redirect>(outcome).location;
    if (redirects >= limits.max_redirects) {
      return std::unexpected(Error::websocket(
          fmt::format("too many redirections (more than {})", limits.max_redirects)));
    }
    auto next_text = resolve_location(hop_url, location);
    if (!next_text) {
      return std::unexpected(Error::websocket(next_text.error()));
    }
    auto next = parse_url(*next_text);
    if (!next) {
      return std::unexpected(Error::websocket(
          fmt::format("invalid redirection {}: {}", debug_repr(location), next.error())));
    }
    if (hop_url.tls && !next->tls) {
      // The session cookie would travel in the clear.
      return std::unexpected(
          Error::websocket(fmt::format("refused redirection from wss to {}", *next_text)));
    }
    debug_log(diagnostics, "[ws] Redirected to {}", *next_text);
    hop_headers = headers_for_hop(hop_headers, hop_url, *next);
    hop_url = std::move(*next);
  }
}

}  // namespace quorvex::dxtrade
