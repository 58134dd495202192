/*
 * Turns the account state into plain-text reports: a status summary, tables of positions and
 * orders, and a list of accounts. Each broker text goes through shown() before it is printed, and
 * shown_or_missing() puts "?" in place of an absent one, so a row always has all its cells. An
 * absent number is printed as 0, and an absent metric leaves out its whole line. Orders are
 * described by their first leg, and an order without legs shows a quantity and price of 0.
 */
#include "reports.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <fmt/ranges.h>

#include "quorvex/text.hpp"

namespace quorvex::cli {

namespace {

// The one placeholder for every absent text, so missing cells look the same in every report.
constexpr std::string_view k_missing_text = "?";

// Texts come from the broker: shown on one line, without the control characters that would
// drive the terminal or split a row.
std::string shown(std::string_view text) { return printable_inline(text); }

}  // namespace

std::string shown_or_missing(const std::optional<std::string>& text) {
  return text ? shown(*text) : std::string(k_missing_text);
}

// The symbol comes first; without it, the position code of the key is used. When the key or its
// code is absent too, the label is "?".
std::string position_label(const Position& position) {
  if (position.symbol) {
    return shown(*position.symbol);
  }
  if (position.position_key) {
    return shown_or_missing(position.position_key->position_code);
  }
  return std::string(k_missing_text);
}

namespace {

// Numbers carry their alignment in every format: the formatting library would leave "inf" and
// "nan" on the left of a right-aligned column otherwise.
double number_or_zero(std::optional<double> number) { return number.value_or(0.0); }

// An absent paper_money flag counts as a live account.
std::string_view account_kind(const Account& account) {
  return account.paper_money.value_or(false) ? "Paper" : "Live";
}

// Quantity and price of the first leg: the top-level fields of a multi-leg order do not
// describe a single price.
const OrderLeg* first_leg(const Order& order) {
  // An absent leg list and an empty one are both read as having no leg, and print_orders then
  // shows 0.0 for quantity and price.
  if (!order.legs || order.legs->empty()) {
    return nullptr;
  }
  return &order.legs->front();
}

// An absent value prints no line at all, so a metric the broker did not send never shows as a
// zero. The label carries its own padding, and 1234.5 shows as "     1234.50" in the twelve
// columns.
void print_metric(std::ostream& out, std::string_view label, std::optional<double> value) {
  if (value) {
    fmt::print(out, "{}{:>12.2f}\n", label, *value);
  }
}

}  // namespace

void print_status(const AppState& state, std::ostream& out) {
  fmt::print(out, "=== Account Status ===\n");
  if (const auto& account = state.current_account) {
    fmt::print(out, "Account:  {} ({})\n", shown(account->id),
               shown_or_missing(account->account_code));
    fmt::print(out, "Type:     {}\n", account_kind(*account));
    if (account->currency) {
      fmt::print(out, "Currency: {}\n", shown(*account->currency));
    }
  }
  if (const auto& metrics = state.metrics) {
    fmt::print(out, "\n--- Metrics ---\n");
    print_metric(out, "Equity:          ", metrics->equity);
    print_metric(out, "Cash Balance:    ", metrics->cash_without_loan);
    print_metric(out, "Available Funds: ", metrics->available_funds);
    print_metric(out, "Open P&L:        ", metrics->open_pl);
    print_metric(out, "Initial Margin:  ", metrics->initial_margin);
  }
  fmt::print(out, "\n");
  fmt::print(out, "Positions: {}\n", state.positions.size());
  fmt::print(out, "Orders:    {}\n", state.orders.size());
}

void print_positions(const AppState& state, std::ostream& out) {
  if (state.positions.empty()) {
    fmt::print(out, "No open positions.\n");
    return;
  }
  fmt::print(out, "{:10} {:8} {:12} {:12}\n", "Symbol", "Qty", "Cost", "Cost Basis");
  fmt::print(out, "{}\n", std::string(46, '-'));
  for (const Position& position : state.positions) {
    // The quantity gets one decimal and the money two: 3 shows as "     3.0" and 12.345 as "
    // 12.35" (rounded by the formatter).
    fmt::print(out, "{:10} {:>8.1f} {:>12.2f} {:>12.2f}\n", position_label(position),
               number_or_zero(position.quantity), number_or_zero(position.cost),
               number_or_zero(position.cost_basis));
  }
}

void print_orders(const AppState& state, std::ostream& out) {
  if (state.orders.empty()) {
    fmt::print(out, "No pending orders.\n");
    return;
  }
  fmt::print(out, "{:10} {:6} {:8} {:8} {:10} {:10}\n", "Symbol", "Side", "Type", "Qty", "Price",
             "Status");
  fmt::print(out, "{}\n", std::string(58, '-'));
  for (const Order& order : state.orders) {
    // The quantity and price of every order are read from its first leg, because the order's own
    // fields may not hold a single price.
    const OrderLeg* leg = first_leg(order);
    const double quantity = leg ? number_or_zero(leg->quantity) : 0.0;
    const double price = leg ? number_or_zero(leg->price) : 0.0;
    fmt::print(out, "{:10} {:6} {:8} {:>8.1f} {:>10.2f} {:10}\n",
               shown_or_missing(order.instrument), shown_or_missing(order.side),
               shown_or_missing(order.type), quantity, price, shown_or_missing(order.status));
  }
}

void print_accounts(const AppState& state, std::ostream& out) {
  fmt::print(out, "=== Accounts ===\n");
  // Without a current id no account is marked, and each account is compared with it at most once.
  const std::optional<std::string> current_id = state.current_account_id();
  for (const Account& account : state.accounts) {
    const bool is_current = current_id && *current_id == account.id;
    // The types are joined with ", " (["STOCK", "OPTION"] gives "STOCK, OPTION") and passed
    // through shown() as one text. Absent types leave the cell empty.
    const std::string asset_types =
        account.trade_asset_types
            ? shown(fmt::format("{}", fmt::join(*account.trade_asset_types, ", ")))
            : std::string();
    fmt::print(out, "  {} ({}) - {} {}{}\n", shown(account.id),
               shown_or_missing(account.account_code), account_kind(account), asset_types,
               is_current ? " *" : "");
  }
}

}  // namespace quorvex::cli
