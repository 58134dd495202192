#include "ibkr/snapshots.hpp"

#include <map>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "ibkr/conversions.hpp"
#include "ibkr/trace.hpp"
#include "ibkr/tws_errors.hpp"
#include "tws/client.hpp"

namespace quorvex::ibkr {

namespace {

template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

void trace_failure(std::string_view what, const tws::Error& error) {
  trace("{}", from_tws(error, what).message());
}

}  // namespace

std::optional<AccountMetrics> fetch_account_summary(tws::Client& client,
                                                    const std::string& account_id) {
  auto summary = client.account_summary("All", k_summary_tags);
  if (!summary) {
    return std::nullopt;
  }
  // The last number of a tag wins, whatever its currency.
  std::map<std::string, double> values;
  while (auto item = summary->next()) {
    if (std::holds_alternative<tws::AccountSummaryEnd>(*item)) {
      summary->cancel();
      break;
    }
    if (const auto* entry = std::get_if<tws::AccountSummary>(&*item)) {
      if (entry->account != account_id) {
        continue;
      }
      if (auto number = parse_decimal(entry->value)) {
        values.insert_or_assign(entry->tag, *number);
      }
    }
  }
  if (values.empty()) {
    return std::nullopt;
  }
  return metrics_from_summary(values);
}

std::vector<Position> fetch_positions(tws::Client& client, const std::string& account_id) {
  return read_positions(client, account_id).positions;
}

PositionList read_positions(tws::Client& client, const std::string& account_id) {
  PositionList list;
  auto stream = client.positions();
  if (!stream) {
    trace_failure("[ibkr] failed to fetch positions", stream.error());
    return list;
  }
  while (auto item = stream->next()) {
    const auto* entry = std::get_if<tws::Position>(&*item);
    if (entry == nullptr) {
      list.complete = true;  // the end of the list
      break;
    }
    if (entry->account != account_id) {
      continue;
    }
    Position position = position_from_ibkr(*entry);
    if (*position.quantity != 0) {  // a position that is not a number is kept
      list.positions.push_back(std::move(position));
    }
  }
  stream->cancel();
  return list;
}

std::vector<Order> fetch_open_orders(tws::Client& client) {
  std::vector<Order> orders;
  auto stream = client.all_open_orders();
  if (!stream) {
    trace_failure("[ibkr] failed to fetch open orders", stream.error());
    return orders;
  }
  std::map<int, tws::OrderStatus> statuses;
  // The library ends the subscription after TWS's end of the list.
  while (auto item = stream->next()) {
    std::visit(
        Overloaded{
            [&](tws::OrderStatus& status) {
              const int id = status.order_id;
              statuses.insert_or_assign(id, std::move(status));
            },
            [&](const tws::OpenOrder& data) {
              auto it = statuses.find(data.order_id);
              orders.push_back(order_from_ibkr(data, it != statuses.end() ? &it->second : nullptr));
            },
            [](const auto&) {},
        },
        *item);
  }
  return orders;
}

}  // namespace quorvex::ibkr
