#pragma once

// One-shot questions to TWS that fill an account state: the account summary, the positions and
// the open orders. Each blocks until TWS has answered in full (or the connection ends, which
// keeps what arrived) and never fails: a request that cannot be made gives nothing. Any number of
// threads may run them at once on one client; each opens its own subscription and closes it.

#include <optional>
#include <string>
#include <vector>

#include "records.hpp"

namespace tws {
class Client;
}

namespace quorvex::ibkr {

// The summary values of `account_id` that are numbers, as metrics; nullopt when there is none
// (also when the request could not be sent). The subscription is cancelled at TWS's end marker.
std::optional<AccountMetrics> fetch_account_summary(tws::Client& client,
                                                    const std::string& account_id);

// The non-zero positions of `account_id`, in TWS's order. A request that cannot be sent is
// traced as "[ibkr] failed to fetch positions: {}". The subscription is cancelled at the end of
// the list.
std::vector<Position> fetch_positions(tws::Client& client, const std::string& account_id);

// The same, and whether TWS's end of the list arrived: a list without it was cut short by the
// connection (or never requested) and may hold fewer positions than the account.
struct PositionList {
  std::vector<Position> positions;
  bool complete = false;
};
PositionList read_positions(tws::Client& client, const std::string& account_id);

// The open orders of every account of the login and of every API client and TWS itself, each
// with the latest status that came before it. A request that cannot be sent is traced as
// "[ibkr] failed to fetch open orders: {}".
std::vector<Order> fetch_open_orders(tws::Client& client);

}  // namespace quorvex::ibkr
