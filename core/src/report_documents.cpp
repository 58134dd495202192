/*
 * Builds the JSON report documents for status, positions, orders and accounts from an AppState
 * snapshot. Each document starts from json::versioned_document with its name and the broker, adds
 * its fields and is turned into text by json::written. orders_document instead splices orders
 * written by json::append_order into the text of a document whose list is empty.
 */
#include "quorvex/report_documents.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json_values.hpp"
#include "json_writer.hpp"

namespace quorvex {

namespace {

using json::ObjectBuilder;
using json::OrderedJson;

// Maps each record through write in vector order; an empty vector gives an empty JSON array.
template <typename Record, typename Write>
OrderedJson list_of(const std::vector<Record>& records, Write write) {
  OrderedJson list = OrderedJson::array();
  for (const Record& record : records) {
    list.push_back(write(record));
  }
  return list;
}

}  // namespace

std::string status_document(const AppState& state, std::string_view broker) {
  // Stays JSON null when no account is current, and metrics likewise stays null when the state
  // holds none.
  OrderedJson account = nullptr;
  if (const std::optional<Account>& current = state.current_account) {
    account = ObjectBuilder(4)
                  .add("id", OrderedJson(current->id))
                  .add("accountCode", current->account_code)
                  .add("paperMoney", current->paper_money)
                  .add("currency", current->currency)
                  .build();
  }
  OrderedJson metrics = nullptr;
  if (state.metrics) {
    metrics = json::metrics_value(*state.metrics);
  }
  return json::written(json::versioned_document("status", broker, 4)
                           .add("account", std::move(account))
                           .add("metrics", std::move(metrics))
                           .add("positionCount", OrderedJson(state.positions.size()))
                           .add("orderCount", OrderedJson(state.orders.size()))
                           .build());
}

std::string positions_document(const AppState& state, std::string_view broker) {
  return json::written(json::versioned_document("positions", broker, 1)
                           .add("positions", list_of(state.positions, json::position_value))
                           .build());
}

std::string orders_document(const AppState& state, std::string_view broker) {
  // The document around an empty list, then the orders written into that list by the fast
  // writer, byte for byte as the document writer would write them.
  std::string text = json::written(
      json::versioned_document("orders", broker, 1).add("orders", OrderedJson::array()).build());
  // Relies on the written document ending in exactly "]}", which holds while "orders" is the last
  // field and nothing is written between the brackets. Example: text ending in "orders":[]} is cut
  // to "orders":[, and two orders then give "orders":[A,B]}.
  constexpr std::string_view k_end = "]}";
  text.resize(text.size() - k_end.size());
  for (std::size_t i = 0; i < state.orders.size(); ++i) {
    // Commas go only between orders, so a state with no orders leaves the list empty.
    if (i > 0) {
      text += ',';
    }
    json::append_order(text, state.orders[i], -1);
  }
  text += k_end;
  return text;
}

std::string accounts_document(const AppState& state, std::string_view broker) {
  const std::optional<std::string> current = state.current_account_id();
  return json::written(json::versioned_document("accounts", broker, 1)
                           .add("accounts", list_of(state.accounts,
                                                    [&current](const Account& account) {
                                                      OrderedJson value =
                                                          json::account_value(account);
                                                      // With no current account, current is nullopt and
                                                      // equals no id, so every account is marked false.
                                                      value["current"] = current == account.id;
                                                      return value;
                                                    }))
                           .build());
}

}  // namespace quorvex
