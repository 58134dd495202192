#pragma once

// The production HTTP agent for tests that talk to a local server, and a port that nothing
// listens on.

#include <memory>

#include <gtest/gtest.h>
#include <boost/asio.hpp>

#include "dxtrade/http.hpp"

namespace quorvex::support {

inline std::shared_ptr<dxtrade::HttpTransport> new_agent() {
  auto agent = dxtrade::make_http_agent();
  if (!agent) {
    ADD_FAILURE() << agent.error().display();
  }
  return agent.value();  // throws, failing the test, when there is none
}

// Bound and closed again at once, so a connection to it is refused.
inline unsigned short unused_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(
      io, {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(0)});
  return acceptor.local_endpoint().port();
}

}  // namespace quorvex::support
