#pragma once

// HTTP requests and replies as the platform model sees them: plain values, free of the network
// library, so that the platform can be driven and checked without sockets.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex::sim {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string target;  // path and query, as sent
  HeaderList headers;  // in the order received
  std::string body;
  bool secure = false;  // arrived over TLS

  // The target up to, not including, the first "?".
  std::string_view path() const;
  // The first query parameter of that name, percent-decoded ("+" stays "+").
  std::optional<std::string> query_value(std::string_view name) const;
  // The first header of that name, compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
  // The value of a cookie from the Cookie header lines ("a=1; b=2").
  std::optional<std::string> cookie(std::string_view name) const;
};

struct Reply {
  int status = 200;
  HeaderList headers;  // Content-Length is added by the server
  std::string body;
  bool close = false;  // end the connection after this reply

  static Reply json(int status, std::string body);
  static Reply text(int status, std::string body, std::string_view content_type = "text/plain");
  void add_cookies(const std::vector<std::string>& set_cookie_lines);
};

}  // namespace quorvex::sim
