#pragma once

// What each decoded push message means to the broker-neutral core: its events, in order.

#include <vector>

#include "dxtrade/messages.hpp"
#include "quorvex/event.hpp"

namespace quorvex::dxtrade {

// The events one message stands for, in the order they are to be applied; possibly none. Price
// quotes and short-locate orders give one event each.
// The "[ws]" trace of a message nothing stands for goes to `diagnostics`.
[[nodiscard]] std::vector<BrokerEvent> into_broker_events(
    DxTradeMessage message, Diagnostics& diagnostics = *silent_diagnostics());

[[nodiscard]] Account into_normalized(DxTradeAccount account);

}  // namespace quorvex::dxtrade
