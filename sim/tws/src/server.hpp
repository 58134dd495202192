#pragma once

// The network side of the simulator: one listening TCP port, any number of connections, all
// served on one thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "request_log.hpp"
#include "scenario.hpp"

namespace quorvex::twssim {

struct ServerOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;  // zero: any free port
};

class Server {
 public:
  // Binds and listens, so that the port is known and taken once this returns. `log` must
  // outlive the server.
  static std::expected<std::unique_ptr<Server>, std::string> listen(const ServerOptions& options,
                                                                    Scenario scenario,
                                                                    RequestLog& log);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;

  // Serves until SIGINT or SIGTERM arrives, or until stop(). SIGUSR1 plays the scenario's
  // `onSignal` entries, SIGUSR2 closes every connection (the port keeps listening); each is then
  // logged. These two are taken from the moment the server listens: one that arrives before
  // run() waits for it.
  void run();
  // Makes run() return; safe to call from another thread.
  void stop();

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace quorvex::twssim
