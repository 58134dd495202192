/*
 * Answers one-off questions about an account by opening a TWS subscription, reading it with the
 * client's per-item answer limit until TWS signals the end, and then closing it. The account
 * summary and the positions register a stop callback with the subscription's interrupter, so a
 * stop request wakes a blocked wait. Open orders arrive as order data and status messages in any
 * order, so the statuses are collected by key and paired with the orders once the stream ends. A
 * request that cannot be opened yields an empty result, while a wait that runs out yields an
 * error.
 */
#include "ibkr/snapshots.hpp"

#include <functional>
#include <map>
#include <stop_token>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "ibkr/conversions.hpp"
#include "ibkr/trace.hpp"
#include "ibkr/tws_errors.hpp"
#include "tws/client.hpp"

namespace quorvex::ibkr {

namespace {

// Combines several lambdas into one visitor for std::visit.
template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

void trace_failure(Diagnostics& diagnostics, std::string_view what, const tws::Error& error) {
  trace(diagnostics, "{}", from_tws(error, what).message());
}

}  // namespace

Result<std::optional<AccountMetrics>> fetch_account_summary(tws::Client& client,
                                                            const std::string& account_id,
                                                            std::stop_token stop) {
  // The summary is requested for the "All" group and then filtered down to account_id below.
  auto summary = client.account_summary("All", k_summary_tags);
  if (!summary) {
    return std::optional<AccountMetrics>();
  }
  // The callback stays registered only while this function runs, so a later stop request has no
  // effect on the ended subscription.
  const std::stop_callback wake(stop, summary->interrupter());
  // Otherwise the last number of a tag wins.
  std::map<std::string, double> values;
  for (;;) {
    auto item = summary->next_within(client.answer_timeout());
    if (!item) {
      return std::unexpected(from_tws(item.error()));
    }
    if (!*item) {
      break;  // the connection ended, or TWS refused the request
    }
    if (std::holds_alternative<tws::AccountSummaryEnd>(**item)) {
      summary->cancel();
      break;
    }
    if (const auto* entry = std::get_if<tws::AccountSummary>(&**item)) {
      if (entry->account != account_id || !is_account_value(*entry)) {
        continue;
      }
      if (auto number = parse_decimal(entry->value)) {
        values.insert_or_assign(entry->tag, *number);
      }
    }
  }
  // Rows from other accounts, non-account values and unparseable numbers never reach the map, so
  // an account with none of these gives nullopt rather than empty metrics.
  if (values.empty()) {
    return std::optional<AccountMetrics>();
  }
  return metrics_from_summary(values);
}

Result<std::vector<Position>> fetch_positions(tws::Client& client, const std::string& account_id,
                                              Diagnostics& diagnostics) {
  // Wraps read_positions and drops the completeness flag, so a list that was cut short looks the
  // same as a complete one.
  auto list = read_positions(client, account_id, diagnostics);
  if (!list) {
    return std::unexpected(std::move(list.error()));
  }
  return std::move(list->positions);
}

Result<PositionList> read_positions(tws::Client& client, const std::string& account_id,
                                    Diagnostics& diagnostics, std::stop_token stop) {
  PositionList list;
  auto stream = client.positions();
  if (!stream) {
    trace_failure(diagnostics, "[ibkr] failed to fetch positions", stream.error());
    return list;
  }
  const std::stop_callback wake(stop, stream->interrupter());
  for (;;) {
    auto item = stream->next_within(client.answer_timeout());
    if (!item) {
      return std::unexpected(from_tws(item.error()));
    }
    if (!*item) {
      break;  // cut short
    }
    const auto* entry = std::get_if<tws::Position>(&**item);
    // An item that is not a position marks TWS's end of the list.
    if (entry == nullptr) {
      list.complete = true;  // the end of the list
      break;
    }
    if (entry->account != account_id) {
      continue;
    }
    Position position = position_from_ibkr(*entry);
    // Zero-quantity positions are dropped.
    if (*position.quantity != 0) {  // a position that is not a number is kept
      list.positions.push_back(std::move(position));
    }
  }
  // Runs after a complete list and after one cut short, so the subscription is closed either way.
  stream->cancel();
  return list;
}

Result<std::vector<Order>> fetch_open_orders(tws::Client& client, const std::string& account_id,
                                             Diagnostics& diagnostics) {
  std::vector<Order> orders;
  auto stream = client.all_open_orders();
  if (!stream) {
    trace_failure(diagnostics, "[ibkr] failed to fetch open orders", stream.error());
    return orders;
  }
  // TWS sends an order's open-order data before its status: each order takes the latest status
  // once the list is complete.
  std::vector<tws::OpenOrder> listed;
  std::map<OrderKey, tws::OrderStatus> statuses;
  // The library ends the subscription after TWS's end of the list.
  for (;;) {
    auto item = stream->next_within(client.answer_timeout());
    if (!item) {
      return std::unexpected(from_tws(item.error()));
    }
    if (!*item) {
      break;
    }
    std::visit(Overloaded{
                   [&](tws::OrderStatus& status) {
                     const OrderKey key = order_key(status);
                     // Statuses of every account are kept, since the order they belong to may not
                     // have arrived yet; only those matching a listed order are used.
                     statuses.insert_or_assign(key, std::move(status));
                   },
                   [&](tws::OpenOrder& data) {
                     // Order data of other accounts is dropped, and moving it out is possible
                     // because the visitor receives the item by non-const reference.
                     if (data.order.account == account_id) {
                       listed.push_back(std::move(data));
                     }
                   },
                   [](const auto&) {},
               },
               **item);
  }
  orders.reserve(listed.size());
  for (const tws::OpenOrder& data : listed) {
    auto status = statuses.find(order_key(data));
    // An order without any reported status is converted with a null status pointer.
    orders.push_back(order_from_ibkr(data, status != statuses.end() ? &status->second : nullptr));
  }
  return orders;
}

}  // namespace quorvex::ibkr
