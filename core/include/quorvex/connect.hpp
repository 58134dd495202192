#pragma once

// The one place that chooses a broker adapter.

#include <memory>
#include <optional>
#include <string>

#include "quorvex/broker.hpp"
#include "quorvex/config.hpp"
#include "quorvex/debug.hpp"
#include "quorvex/error.hpp"

namespace quorvex {

// Logs in to the broker that `config.broker.broker_type` names (Interactive Brokers for "ibkr",
// a DXtrade platform otherwise) with that adapter's production settings, and returns the
// session: the state gathered while logging in, the shared handle and the unstarted streamer.
// The login's lines, and those of everything the session runs, go to `diagnostics`.
[[nodiscard]] Result<BrokerSession> connect(const Config& config,
                                            std::shared_ptr<Diagnostics> diagnostics);

// Why `login` stores nothing for the broker that `type` names, whose login happens elsewhere; or
// nullopt when its user name and password go into the credential store.
[[nodiscard]] std::optional<std::string> login_elsewhere(BrokerType type);

}  // namespace quorvex
