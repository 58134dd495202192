/*
 * Keeps the application's view of the broker session by folding each BrokerEvent into AppState
 * through apply, which dispatches on the event's variant type to one handler. Orders and positions
 * are kept only for the current account. Those that arrive while no account is current are
 * buffered per account id, and the next accounts event either takes them up or drops them. Metrics
 * are cached per account, so switching back shows them at once. Instruments and short-locate
 * requests live in vectors with lazy indexes, which find_instrument and find_short_locate check
 * against the vector size and the entry found, rebuilding them when stale.
 */
#include "quorvex/state.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include "quorvex/debug.hpp"

namespace quorvex {

void AppState::apply(BrokerEvent event) {
  std::visit(
      [this](auto&& payload) {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, AccountsEvent>) {
          apply_accounts(std::move(payload));
        } else if constexpr (std::is_same_v<T, AccountSwitchedEvent>) {
          apply_account_switched(std::move(payload));
        } else if constexpr (std::is_same_v<T, AccountMetricsEvent>) {
          apply_account_metrics(std::move(payload));
        } else if constexpr (std::is_same_v<T, OrdersEvent>) {
          apply_orders(std::move(payload));
        } else if constexpr (std::is_same_v<T, PositionsEvent>) {
          apply_positions(std::move(payload));
        } else if constexpr (std::is_same_v<T, InstrumentsEvent>) {
          apply_instruments(std::move(payload));
        } else if constexpr (std::is_same_v<T, PriceUpdateEvent>) {
          apply_price_update(std::move(payload));
        } else if constexpr (std::is_same_v<T, ShortLocateDestinationsEvent>) {
          if (m_diagnostics->enabled()) {
            debug_log(*m_diagnostics, "[state] SHORT_LOCATE_DESTINATIONS: {}",
                      debug_repr(payload.destinations));
          }
          short_locate_destinations = std::move(payload.destinations);
        } else if constexpr (std::is_same_v<T, ShortLocateUpdateEvent>) {
          apply_short_locate_update(std::move(payload));
        } else if constexpr (std::is_same_v<T, DefaultRoutesEvent>) {
          if (m_diagnostics->enabled()) {
            debug_log(*m_diagnostics, "[state] DEFAULT_ROUTES: {}", debug_repr(payload.routes));
          }
          default_routes = std::move(payload.routes);
        } else if constexpr (std::is_same_v<T, UserSettingsEvent>) {
          debug_log(*m_diagnostics, "[state] USER_SETTINGS: {} keys", payload.settings.size());
          user_settings = std::move(payload.settings);
        } else {
          // The state keeps the orders' statuses, not what the broker said about them.
          static_assert(std::is_same_v<T, StreamIdleEvent> || std::is_same_v<T, OrderNoticeEvent>);
        }
      },
      std::move(event));
}

std::optional<std::string> AppState::current_account_id() const {
  if (!current_account) {
    return std::nullopt;
  }
  return current_account->id;
}

// True for an empty id, and for any id while no account is current, so such events are applied to
// the state as it stands.
bool AppState::is_current_account(std::string_view account_id) const {
  return account_id.empty() || !current_account || current_account->id == account_id;
}

bool AppState::has_user_route() const {
  if (!current_account) {
    return false;
  }
  // For account id A1 the key looked up is "DEFAULT_ORDER_ROUTE_A1 STOCK".
  return user_settings.contains(
      fmt::format("DEFAULT_ORDER_ROUTE_{} {}", current_account->id, "STOCK"));
}

// Prefers broker_key, then order_id, then order_chain_id; an order with none of them has an empty
// identity.
std::string order_identity(const Order& order) {
  if (order.broker_key) {
    return *order.broker_key;
  }
  if (order.order_id) {
    return *order.order_id;
  }
  return order.order_chain_id.value_or("");
}

// Each changed order replaces the first known order with the same identity, or else is appended.
// Orders with an empty identity never match and are always appended. A later duplicate within
// changed replaces the earlier one, since that one is already in known. The cost grows with the
// size of known times the size of changed.
void merge_orders(std::vector<Order>& known, std::vector<Order> changed) {
  for (Order& order : changed) {
    const std::string identity = order_identity(order);
    const auto same = identity.empty()
                          ? known.end()
                          : std::find_if(known.begin(), known.end(), [&](const Order& old) {
                              return order_identity(old) == identity;
                            });
    if (same != known.end()) {
      *same = std::move(order);
    } else {
      known.push_back(std::move(order));
    }
  }
}

Error unknown_account_error(std::string_view id, const std::vector<Account>& accounts) {
  std::vector<std::string> listed;
  listed.reserve(accounts.size());
  for (const Account& account : accounts) {
    // Accounts without a code show "?", as in "A2 (?)".
    listed.push_back(fmt::format("{} ({})", account.id, account.account_code.value_or("?")));
  }
  return Error::config(fmt::format("Account {} is not among the accounts of this login: {}", id,
                                   fmt::join(listed, ", ")));
}

void AppState::apply_accounts(AccountsEvent event) {
  const std::optional<std::string> old_id = current_account_id();
  std::optional<std::string> new_id;
  if (event.current) {
    new_id = event.current->id;
  }
  if (m_diagnostics->enabled()) {
    debug_log(*m_diagnostics, "[state] ACCOUNTS: old_current={} new_current={} available={}",
              debug_repr(old_id), debug_repr(new_id), event.accounts.size());
  }

  // When the current account changes, the old account's positions and orders are dropped. Metrics
  // then come from the per-account cache, or stay empty until a metrics event arrives.
  if (old_id != new_id) {
    metrics.reset();
    if (new_id) {
      if (const auto cached = metrics_by_account.find(*new_id);
          cached != metrics_by_account.end()) {
        metrics = cached->second;
      }
    }
    positions.clear();
    orders.clear();
    debug_log(*m_diagnostics, "[state] Account changed — metrics_cached={}", metrics.has_value());
  }

  current_account = std::move(event.current);
  accounts = std::move(event.accounts);

  // Buffered lists replace whatever the account already had rather than merging with it, and their
  // symbols are filled in from the instruments known at this point.
  if (new_id) {
    if (auto buffered = pending_positions.find(*new_id); buffered != pending_positions.end()) {
      std::vector<Position> list = std::move(buffered->second);
      pending_positions.erase(buffered);
      fill_in_symbols(list);
      debug_log(*m_diagnostics, "[state] Applying {} buffered positions for account {}",
                list.size(), *new_id);
      positions = std::move(list);
    }
    if (auto buffered = pending_orders.find(*new_id); buffered != pending_orders.end()) {
      std::vector<Order> list = std::move(buffered->second);
      pending_orders.erase(buffered);
      debug_log(*m_diagnostics, "[state] Applying {} buffered orders for account {}", list.size(),
                *new_id);
      orders = std::move(list);
    }
  }
  // Whatever is left belongs to accounts that are not current.
  pending_positions.clear();
  pending_orders.clear();
}

void AppState::apply_account_switched(AccountSwitchedEvent event) {
  const std::string& new_id = event.account_id;
  const std::optional<std::string> old_id = current_account_id();
  if (m_diagnostics->enabled()) {
    debug_log(*m_diagnostics, "[state] ACCOUNT_SWITCHED: old={} new={}", debug_repr(old_id),
              new_id);
  }

  // A switch to an id missing from accounts is only logged, and the current account stays as it
  // was.
  const Account* found = nullptr;
  for (const Account& account : accounts) {
    if (account.id == new_id) {
      found = &account;
      break;
    }
  }
  if (found == nullptr) {
    debug_log(*m_diagnostics, "[state] ACCOUNT_SWITCHED: account {} not found in accounts list",
              new_id);
    return;
  }

  const bool same = old_id == new_id;
  current_account = *found;
  // Metrics are reloaded from the cache even for the same account, while positions and orders are
  // kept in that case.
  metrics.reset();
  if (const auto cached = metrics_by_account.find(new_id); cached != metrics_by_account.end()) {
    metrics = cached->second;
  }
  if (!same) {
    positions.clear();
    orders.clear();
  }
  debug_log(*m_diagnostics, "[state] Switched to account {}, same={}, metrics_cached={}", new_id,
            same, metrics.has_value());
}

void AppState::apply_account_metrics(AccountMetricsEvent event) {
  const std::string& account_id = event.account_id;
  const bool matches = is_current_account(account_id);
  if (m_diagnostics->enabled()) {
    debug_log(*m_diagnostics, "[state] ACCOUNT_METRICS accountId={} current={} matches={}",
              debug_repr(account_id), debug_repr(current_account_id()), matches);
  }
  // Metrics without an account id are not cached, but they are still applied when matches holds.
  if (!account_id.empty()) {
    metrics_by_account.insert_or_assign(account_id, event.metrics);
  }
  if (matches) {
    const AccountMetrics& m = event.metrics;
    if (m_diagnostics->enabled()) {
      debug_log(*m_diagnostics, "[state] Metrics values: equity={} bp={} openPl={} dayRpl={}",
                debug_repr(m.equity), debug_repr(m.stock_buying_power), debug_repr(m.open_pl),
                debug_repr(m.day_closed_pl));
    }
    metrics = std::move(event.metrics);
  }
}

void AppState::apply_orders(OrdersEvent event) {
  // A Changed list is merged by order identity into the target list; any other list replaces it
  // wholesale.
  const auto take = [&event](std::vector<Order>& filed) {
    if (event.list == OrderList::Changed) {
      merge_orders(filed, std::move(event.orders));
    } else {
      filed = std::move(event.orders);
    }
  };
  // With no current account, an empty id goes straight to orders. Events for another account while
  // one is current are dropped.
  if (!current_account && !event.account_id.empty()) {
    take(pending_orders[event.account_id]);
  } else if (is_current_account(event.account_id)) {
    take(orders);
  }
}

void AppState::apply_positions(PositionsEvent event) {
  if (!current_account && !event.account_id.empty()) {
    // Filled in only when applied: the instruments may still arrive.
    pending_positions.insert_or_assign(std::move(event.account_id), std::move(event.positions));
  } else if (is_current_account(event.account_id)) {
    fill_in_symbols(event.positions);
    positions = std::move(event.positions);
  }
}

void AppState::apply_instruments(InstrumentsEvent event) {
  const bool trace = m_diagnostics->enabled();
  for (Instrument& instrument : event.instruments) {
    if (trace) {
      debug_log(*m_diagnostics, "[state] INSTRUMENT sym={} additionalFields={}",
                debug_repr(instrument.symbol), debug_repr(instrument.additional_fields));
    }
    // An instrument whose symbol is already held replaces it in place, so each symbol, or its
    // absence, is stored once through this path.
    if (const auto at = find_instrument(instrument.symbol)) {
      instruments[*at] = std::move(instrument);
      continue;
    }
    const std::size_t at = instruments.size();
    if (instrument.symbol) {
      m_instrument_index.by_symbol.emplace(*instrument.symbol, at);
    } else {
      m_instrument_index.without_symbol = at;
    }
    instruments.push_back(std::move(instrument));
    // Keeping size equal to the vector marks the index as current, so the next find_instrument
    // skips a rebuild.
    m_instrument_index.size = instruments.size();
  }
}

void AppState::apply_price_update(PriceUpdateEvent event) {
  const PriceQuote& q = event.quote;
  if (m_diagnostics->enabled()) {
    debug_log(*m_diagnostics, "[state] PRICE_UPDATE symbol={} bid={} ask={} last={}", q.symbol,
              debug_repr(q.bid), debug_repr(q.ask), debug_repr(q.last));
  }
  // Fields missing from the update keep their held values, while delayed is always overwritten.
  // Example: held bid 10 and ask 11 with an update carrying only bid 10.5 leaves bid 10.5 and ask
  // 11.
  auto [entry, inserted] = quotes.try_emplace(q.symbol);
  PriceQuote& held = entry->second;
  if (inserted) {
    held.symbol = q.symbol;
  }
  if (q.bid) {
    held.bid = q.bid;
  }
  if (q.ask) {
    held.ask = q.ask;
  }
  if (q.last) {
    held.last = q.last;
  }
  if (q.timestamp) {
    held.timestamp = q.timestamp;
  }
  held.delayed = q.delayed;
}

void AppState::apply_short_locate_update(ShortLocateUpdateEvent event) {
  ShortLocateRequest& r = event.request;
  debug_log(*m_diagnostics, "[state] SHORT_LOCATE_UPDATE: id={} symbol={} status={}", r.id,
            r.symbol, status_name(r.status));
  // Upsert by id: a known request is replaced in place, and a new one is appended and indexed.
  if (const auto at = find_short_locate(r.id)) {
    short_locate_requests[*at] = std::move(r);
    return;
  }
  m_short_locate_index.by_id.emplace(r.id, short_locate_requests.size());
  short_locate_requests.push_back(std::move(r));
  m_short_locate_index.size = short_locate_requests.size();
}

void AppState::fill_in_symbols(std::vector<Position>& list) {
  // Built afresh, and only when a position needs it: instruments may have changed since.
  std::unordered_map<std::string_view, std::size_t> by_id;
  bool built = false;
  for (Position& position : list) {
    // Skips positions that already have a symbol or have no instrument id; a position whose id
    // matches no instrument stays without a symbol.
    if (position.symbol || !position.position_key || !position.position_key->instrument_id) {
      continue;
    }
    if (!built) {
      by_id.reserve(instruments.size());
      for (std::size_t i = 0; i < instruments.size(); ++i) {
        if (instruments[i].id) {
          by_id.try_emplace(*instruments[i].id, i);  // the first match wins
        }
      }
      built = true;
    }
    if (const auto found = by_id.find(*position.position_key->instrument_id);
        found != by_id.end()) {
      position.symbol = instruments[found->second].symbol;
    }
  }
}

std::optional<std::size_t> AppState::find_instrument(const std::optional<std::string>& symbol) {
  InstrumentIndex& index = m_instrument_index;
  const auto rebuild = [&] {
    index.by_symbol.clear();
    index.by_symbol.reserve(instruments.size());
    index.without_symbol.reset();
    for (std::size_t i = 0; i < instruments.size(); ++i) {
      const std::optional<std::string>& s = instruments[i].symbol;
      if (s) {
        // try_emplace keeps the first index for each symbol, and without_symbol likewise keeps the
        // first entry with no symbol.
        index.by_symbol.try_emplace(*s, i);
      } else if (!index.without_symbol) {
        index.without_symbol = i;
      }
    }
    index.size = instruments.size();
  };
  const auto lookup = [&]() -> std::optional<std::size_t> {
    if (!symbol) {
      return index.without_symbol;
    }
    const auto it = index.by_symbol.find(*symbol);
    if (it == index.by_symbol.end()) {
      return std::nullopt;
    }
    return it->second;
  };

  // A size mismatch means the vector changed since the index was last built, so it is rebuilt
  // before use.
  if (index.size != instruments.size()) {
    rebuild();
  }
  std::optional<std::size_t> at = lookup();
  // A hit is checked against the stored symbol, so an index made stale by an edit that kept the
  // size is rebuilt and the lookup repeated once.
  if (at && instruments[*at].symbol != symbol) {
    rebuild();
    at = lookup();
  }
  return at;
}

std::optional<std::size_t> AppState::find_short_locate(const std::string& id) {
  ShortLocateIndex& index = m_short_locate_index;
  const auto rebuild = [&] {
    index.by_id.clear();
    index.by_id.reserve(short_locate_requests.size());
    for (std::size_t i = 0; i < short_locate_requests.size(); ++i) {
      index.by_id.try_emplace(short_locate_requests[i].id, i);
    }
    index.size = short_locate_requests.size();
  };

  // Same two checks as find_instrument: rebuild on a size change, and again when the indexed
  // request carries a different id.
  if (index.size != short_locate_requests.size()) {
    rebuild();
  }
  auto found = index.by_id.find(id);
  if (found != index.by_id.end() && short_locate_requests[found->second].id != id) {
    rebuild();
    found = index.by_id.find(id);
  }
  if (found == index.by_id.end()) {
    return std::nullopt;
  }
  return found->second;
}

}  // namespace quorvex
