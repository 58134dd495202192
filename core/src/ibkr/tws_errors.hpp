#pragma once

// How a failure of the TWS client library reaches the adapter's callers. This is the one place
// that reads a tws::Error.

#include <string_view>

#include "quorvex/error.hpp"

namespace tws {
struct Error;
}

namespace quorvex::ibkr {

enum class TwsHint {
  None,
  // The connection could not be made: say what usually causes the failure the library saw.
  Connection,
};

// The configuration kind of error "{context}: {library text}", followed for a failed
// connection by the hint that the library's text calls for (a rejected connection, or a gateway
// that is not running).
Error from_tws(const tws::Error& error, std::string_view context, TwsHint hint = TwsHint::None);

// Whether TWS refused a market-data request because the account has no live subscription for
// the data (354, 10089, 10168): with delayed data asked for, a new request may be served.
bool is_not_subscribed(const tws::Error& error);

// The configuration kind of error with the library's text alone, for an error whose text says
// what failed (a request that TWS did not answer in time names the request).
Error from_tws(const tws::Error& error);

}  // namespace quorvex::ibkr
