#pragma once

// The Interactive Brokers login: from a loaded configuration to a session whose account state
// holds the accounts, positions, open orders and balances that TWS or IB Gateway reported. Runs
// on the caller's thread; the only threads it starts are the TWS client's own reader and writer,
// which the connection owns.

#include <chrono>
#include <memory>

#include "ibkr/streams.hpp"
#include "quorvex/broker.hpp"
#include "quorvex/config.hpp"
#include "quorvex/debug.hpp"
#include "quorvex/error.hpp"

namespace quorvex::ibkr {

struct ConnectOptions {
  // Handed to the streamer; the defaults are the production ones.
  StreamTimings timings{};
  // The longest wait for each answer of TWS once the session is ready, here and in every later
  // call of the session.
  std::chrono::milliseconds answer_timeout = tws::k_answer_timeout;
  // Where the progress lines and "[ibkr]" lines of the login and of the session it returns go.
  std::shared_ptr<Diagnostics> diagnostics = standard_diagnostics();
};

// Connects to `config.broker.gateway_address` ("127.0.0.1:4002" when absent) with the configured
// client id (2001 when absent) plus the number of earlier connects in this process, so that two
// sessions of one process never share an id. Picks the configured account, or the first managed
// account when none is configured; refuses a configured account that TWS does not manage (the
// error lists those it does), and an account that is not a paper account ("DU...") unless
// `config.account.allow_live`; fills the state with a snapshot of the account's positions, open
// orders and balances; opens the order-update and profit-and-loss subscriptions for the streamer.
//
// Writes "[ibkr] ..." lines to the options' diagnostics in every run, among them one for each
// message of TWS that could not be decoded and was skipped. Failures are the configuration kind of
// error (a failed connection with a hint at its usual cause, a request TWS did not answer in time)
// or the live-account guard's; on failure everything built so far is released, and the connection
// closed.
[[nodiscard]] Result<BrokerSession> connect(const Config& config);
[[nodiscard]] Result<BrokerSession> connect(const Config& config, const ConnectOptions& options);

}  // namespace quorvex::ibkr
