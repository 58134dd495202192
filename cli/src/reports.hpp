#pragma once

// The plain-text reports of the account state that `connect` gathered. Each writes whole lines,
// every one ending in a line feed, and reads nothing but the state.

#include <optional>
#include <ostream>
#include <string>

#include "quorvex/state.hpp"

namespace quorvex::cli {

// A text from the broker as a report shows it: "?" when absent, on one line, and without the
// control characters that would drive the terminal (line feeds and tabs included).
std::string shown_or_missing(const std::optional<std::string>& text);

// How a report names a position: its symbol when known; otherwise the position code, which is
// what the platform shows for a position whose instrument it has not described yet.
std::string position_label(const Position& position);

// "=== Account Status ===": the current account, its metrics when held, and the two counts.
void print_status(const AppState& state, std::ostream& out);

// A table of the positions, or "No open positions.".
void print_positions(const AppState& state, std::ostream& out);

// A table of every order in the state, whatever its status, or "No pending orders.".
void print_orders(const AppState& state, std::ostream& out);

// "=== Accounts ===" and one line per account; the current one is marked " *".
void print_accounts(const AppState& state, std::ostream& out);

}  // namespace quorvex::cli
