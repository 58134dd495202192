#pragma once

// The four reports as JSON documents for scripts. Each is one compact JSON object: "schema" names
// the document and its version ("quorvex.status/1", ...), "broker" the broker ("dxtrade",
// "ibkr"); every member of a record is written, absent values and numbers that are not finite as
// null, texts that are not UTF-8 with U+FFFD. docs/json-output.md describes them member by member.

#include <string>
#include <string_view>

#include "quorvex/state.hpp"

namespace quorvex {

// The current account (id, accountCode, paperMoney, currency; null without one), its metrics
// (null when the state holds none), and the numbers of positions and orders.
std::string status_document(const AppState& state, std::string_view broker);
// Every position of the state, in its order.
std::string positions_document(const AppState& state, std::string_view broker);
// Every order of the state, in its order, in the order's JSON form.
std::string orders_document(const AppState& state, std::string_view broker);
// Every account, each with "current" true for the current one.
std::string accounts_document(const AppState& state, std::string_view broker);

}  // namespace quorvex
