#pragma once

// The one place that chooses a broker adapter.

#include <memory>

#include "broker.hpp"
#include "config.hpp"
#include "debug.hpp"
#include "error.hpp"

namespace quorvex {

// Logs in to the broker that `config.broker.broker_type` names (Interactive Brokers for "ibkr",
// a DXtrade platform otherwise) with that adapter's production settings, and returns the
// session: the state gathered while logging in, the shared handle and the unstarted streamer.
// The login's lines, and those of everything the session runs, go to `diagnostics`.
[[nodiscard]] Result<BrokerSession> connect(const Config& config,
                                            std::shared_ptr<Diagnostics> diagnostics);

}  // namespace quorvex
