#pragma once

// The broker-neutral picture of one trading session. Adapters never write it field by field:
// they produce events, and `apply` folds each one in. Owned by one thread; nothing is locked.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvex/debug.hpp"
#include "quorvex/error.hpp"
#include "quorvex/event.hpp"
#include "quorvex/records.hpp"

namespace quorvex {

class AppState {
 public:
  AppState() = default;  // the initial state: no account, "Disconnected"; no traces
  // The initial state, tracing to `diagnostics`.
  explicit AppState(std::shared_ptr<Diagnostics> diagnostics)
      : m_diagnostics(std::move(diagnostics)) {}

  // Folds one event into the state; never fails. Traces "[state] ..." when diagnostics are on.
  // An ORDERS event of changed orders is merged into the orders it is filed under (`merge_orders`);
  // a whole list replaces them.
  void apply(BrokerEvent event);

  // Where the traces of `apply` go (copies of the state share it).
  const std::shared_ptr<Diagnostics>& diagnostics() const { return m_diagnostics; }
  void set_diagnostics(std::shared_ptr<Diagnostics> diagnostics) {
    m_diagnostics = std::move(diagnostics);
  }

  std::optional<std::string> current_account_id() const;
  // True for an empty id, when no account is current, or when the id is the current one.
  bool is_current_account(std::string_view account_id) const;
  // Whether the user settings hold "DEFAULT_ORDER_ROUTE_{current id} STOCK".
  bool has_user_route() const;

  std::optional<AccountMetrics> metrics;
  std::vector<Account> accounts;
  std::vector<Position> positions;
  std::vector<Order> orders;
  std::vector<Instrument> instruments;  // at most one per symbol, in arrival order
  std::string status_text = "Disconnected";
  bool connected = false;
  std::vector<std::string> short_locate_destinations;
  std::vector<ShortLocateRequest> short_locate_requests;  // at most one per id, in arrival order
  std::optional<Account> current_account;
  std::map<std::string, PriceQuote> quotes;
  std::map<std::string, AccountMetrics> metrics_by_account;
  std::map<std::string, std::map<std::string, std::string>> default_routes;
  std::map<std::string, std::string> user_settings;
  std::map<std::string, std::vector<Position>> pending_positions;
  std::map<std::string, std::vector<Order>> pending_orders;

 private:
  std::shared_ptr<Diagnostics> m_diagnostics = silent_diagnostics();

  void apply_accounts(AccountsEvent event);
  void apply_account_switched(AccountSwitchedEvent event);
  void apply_account_metrics(AccountMetricsEvent event);
  void apply_orders(OrdersEvent event);
  void apply_positions(PositionsEvent event);
  void apply_instruments(InstrumentsEvent event);
  void apply_price_update(PriceUpdateEvent event);
  void apply_short_locate_update(ShortLocateUpdateEvent event);
  void fill_in_symbols(std::vector<Position>& list);

  // Where the first entry with this symbol (nullopt: without symbol) or id sits, if anywhere.
  std::optional<std::size_t> find_instrument(const std::optional<std::string>& symbol);
  std::optional<std::size_t> find_short_locate(const std::string& id);

  // Indexes beside the lists whose order must stay. The lists are public, so an index is only
  // a hint: it is rebuilt when its size differs from the list's or an entry it names no longer
  // matches.
  struct InstrumentIndex {
    std::unordered_map<std::string, std::size_t> by_symbol;
    std::optional<std::size_t> without_symbol;
    std::size_t size = 0;
  };
  struct ShortLocateIndex {
    std::unordered_map<std::string, std::size_t> by_id;
    std::size_t size = 0;
  };
  InstrumentIndex m_instrument_index;
  ShortLocateIndex m_short_locate_index;
};

// What tells an order apart from the others of a login across its updates: its broker key, else
// its order id, else its order chain id; empty when it has none of them.
std::string order_identity(const Order& order);

// Each changed order in place of the known order of the same identity, or else added at the end,
// in the order given. An order without identity is always added.
void merge_orders(std::vector<Order>& known, std::vector<Order> changed);

// The configuration kind of error for a configured account `id` that the broker does not list
// for this login: "Account {id} is not among the accounts of this login: {list}", the list being
// each account as "ID (CODE)", CODE "?" when unknown, joined with ", ". Both adapters refuse such
// an account with it rather than show another account's data.
Error unknown_account_error(std::string_view id, const std::vector<Account>& accounts);

}  // namespace quorvex
