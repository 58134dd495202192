#pragma once

// One-shot questions to TWS that fill an account state: the account summary, the positions and
// the open orders. Each blocks until TWS has answered in full (or the connection ends, which
// keeps what arrived). A request that cannot be made gives nothing; a request that TWS leaves
// unanswered for the client's answer time limit fails with the configuration kind of error
// naming it ("TWS did not answer the positions request within 30 s"). Any number of threads may
// run them at once on one client; each opens its own subscription and closes it.

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "quorvex/debug.hpp"
#include "quorvex/error.hpp"
#include "quorvex/records.hpp"

namespace tws {
class Client;
}

namespace quorvex::ibkr {

// The summary values of `account_id` that are numbers, as metrics; nullopt when there is none
// (also when the request could not be sent). Of the ledger's values only those in the account's
// base currency count. The subscription is cancelled at TWS's end marker.
// A stop asked for through `stop` ends the wait at once, with what had arrived.
Result<std::optional<AccountMetrics>> fetch_account_summary(tws::Client& client,
                                                            const std::string& account_id,
                                                            std::stop_token stop = {});

// The non-zero positions of `account_id`, in TWS's order. A request that cannot be sent is
// traced to `diagnostics` as "[ibkr] failed to fetch positions: {}". The subscription is cancelled
// at the end of the list.
Result<std::vector<Position>> fetch_positions(tws::Client& client, const std::string& account_id,
                                              Diagnostics& diagnostics);

// The same, and whether TWS's end of the list arrived: a list without it was cut short by the
// connection (or never requested) and may hold fewer positions than the account.
struct PositionList {
  std::vector<Position> positions;
  bool complete = false;
};
// A stop asked for through `stop` ends the wait at once, with the list incomplete.
Result<PositionList> read_positions(tws::Client& client, const std::string& account_id,
                                    Diagnostics& diagnostics, std::stop_token stop = {});

// The open orders of `account_id`, among those of every API client and of TWS itself, each with
// the latest status TWS reported for it, whether that came before or after the order. A request
// that cannot be sent is traced as "[ibkr] failed to fetch open orders: {}".
Result<std::vector<Order>> fetch_open_orders(tws::Client& client, const std::string& account_id,
                                             Diagnostics& diagnostics);

}  // namespace quorvex::ibkr
