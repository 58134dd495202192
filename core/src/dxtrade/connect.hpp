#pragma once

// The DXtrade login: from a loaded configuration to a session whose account state already holds
// what the push channel reported while logging in. Runs on the caller's thread and starts none.

#include <chrono>
#include <memory>

#include "dxtrade/http.hpp"
#include "dxtrade/push_channel.hpp"
#include "dxtrade/websocket.hpp"
#include "quorvex/broker.hpp"
#include "quorvex/config.hpp"
#include "quorvex/debug.hpp"
#include "quorvex/error.hpp"

namespace quorvex {
class CredentialStore;
}

namespace quorvex::dxtrade {

// The waits of a login and where its credentials come from. The defaults are the production ones;
// tests shorten the waits.
struct ConnectOptions {
  // Where "username" and "password" of the "quorvex" service are read; null: the process's
  // default store (get_entry).
  CredentialStore* credentials = nullptr;
  // The first read of each push channel; its read time-out is also the socket's after the drain.
  HandshakeWindows windows{};
  ChannelLimits channel_limits{};
  // After the account switch: a pause, then a drain of the push channel for this long, reading
  // with the shorter time-out so that the drain ends close to its time.
  std::chrono::milliseconds switch_pause{2'000};
  std::chrono::milliseconds drain{2'000};
  std::chrono::milliseconds drain_read_timeout{500};
  // Left to the platform after the default stock route went out on the push channel.
  std::chrono::milliseconds after_settings_write{500};
  HttpLimits http_limits{};
  // Where the login's progress lines and traces go, and those of the session it returns.
  std::shared_ptr<Diagnostics> diagnostics = standard_diagnostics();
};

// Logs in to the platform at `config.broker.base_url` with the stored credentials, opens the push
// channel, selects the configured account (or the one the platform reports), carries the
// short-locate data over when the account change needs a new push channel, refuses a live
// account unless `config.account.allow_live`, makes sure a default stock route is set, and returns
// the session: the state, a DxTradeHandle and an unstarted DxTradeStreamer owning the socket.
//
// A configured account that the platform does not have (not among the accounts the push channel
// reported, or, when it reported none, answered "not found" by the switch) is the configuration
// kind of error naming it and the accounts of the login, whatever `allow_live` says.
//
// Progress lines "[connect] ..." go to the options' diagnostics in every run; traces go there when
// they are on. Nothing is sent before both credentials have been read. On failure
// everything built so far is released; nothing is sent to log out.
[[nodiscard]] Result<BrokerSession> connect(const Config& config);
[[nodiscard]] Result<BrokerSession> connect(const Config& config, const ConnectOptions& options);

}  // namespace quorvex::dxtrade
