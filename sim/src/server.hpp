#pragma once

// The network side of the simulator: one listening port that serves HTTP requests and push
// channels (WebSocket), over TLS when given a certificate and key, all on one thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform.hpp"
#include "request_log.hpp"

namespace quorvex::sim {

struct ServerOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;  // zero: any free port
  // PEM files; with both, the port speaks HTTPS and WSS only.
  std::optional<std::string> tls_certificate;
  std::optional<std::string> tls_key;
};

class Server {
 public:
  // Binds and listens, so that the port is known and taken once this returns. `platform` and
  // `log` must outlive the server.
  static std::expected<std::unique_ptr<Server>, std::string> listen(const ServerOptions& options,
                                                                    Platform& platform,
                                                                    RequestLog& log);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  bool tls() const;

  // Serves until SIGINT or SIGTERM arrives. SIGUSR1 pushes the scenario's `onSignal` messages,
  // SIGUSR2 closes every push channel; each is then logged. The signals are taken from the
  // moment the server listens: one that arrives before run() waits for it.
  void run();

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace quorvex::sim
