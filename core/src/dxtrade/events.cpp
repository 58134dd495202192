/*
 * Turns each decoded push message into the broker-neutral events it stands for. into_broker_events
 * visits the message variant with one lambda per alternative, each moving its alternative's data
 * into events. Most messages give a single event through `one`. Quote, trade and summary messages
 * give one price update per quote, and locate orders give one update per request. An unknown type
 * gives no event and only a trace line.
 */
#include "dxtrade/events.hpp"

#include <utility>
#include <variant>

#include "quorvex/debug.hpp"

namespace quorvex::dxtrade {

// The account is taken by value, so each field is moved into the Account rather than copied.
Account into_normalized(DxTradeAccount account) {
  return Account{.id = std::move(account.id),
                 .account_code = std::move(account.account_code),
                 .cash_type = std::move(account.cash_type),
                 .trade_asset_types = std::move(account.trade_asset_types),
                 .currency = std::move(account.currency),
                 .paper_money = account.paper_money};
}

namespace {

// Merges the lambdas below into one visitor whose call operators std::visit picks among by
// alternative type.
template <typename... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};
template <typename... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

// The event is pushed rather than braced into the vector, because an initializer list's elements
// are const and would be copied, not moved.
std::vector<BrokerEvent> one(BrokerEvent event) {
  std::vector<BrokerEvent> events;
  events.push_back(std::move(event));
  return events;
}

// Keeps the quotes' order; an empty list gives no events, and the reserve spares regrowth for long
// lists.
std::vector<BrokerEvent> price_updates(std::vector<PriceQuote> quotes) {
  std::vector<BrokerEvent> events;
  events.reserve(quotes.size());
  for (PriceQuote& quote : quotes) {
    events.emplace_back(PriceUpdateEvent{std::move(quote)});
  }
  return events;
}

}  // namespace

// Each lambda takes its alternative by non-const reference, so it can move out of the message this
// function owns.
std::vector<BrokerEvent> into_broker_events(DxTradeMessage message, Diagnostics& diagnostics) {
  return std::visit(
      Overloaded{
          [](msg::Accounts& m) {
            AccountsEvent event;
            // When there is no current account, the event's current account keeps its default
            // value.
            if (m.current) {
              event.current = into_normalized(std::move(*m.current));
            }
            event.accounts.reserve(m.available.size());
            for (DxTradeAccount& account : m.available) {
              event.accounts.push_back(into_normalized(std::move(account)));
            }
            return one(std::move(event));
          },
          [](msg::AccountSwitched& m) {
            return one(AccountSwitchedEvent{std::move(m.account_id)});
          },
          [](msg::Metrics& m) {
            return one(AccountMetricsEvent{std::move(m.account_id), std::move(m.metrics)});
          },
          [](msg::Orders& m) {
            return one(OrdersEvent{std::move(m.account_id), std::move(m.orders)});
          },
          [](msg::Positions& m) {
            return one(PositionsEvent{std::move(m.account_id), std::move(m.positions)});
          },
          [](msg::Instruments& m) { return one(InstrumentsEvent{std::move(m.instruments)}); },
          [](msg::Quotes& m) { return price_updates(std::move(m.quotes)); },
          [](msg::Trades& m) { return price_updates(std::move(m.quotes)); },
          [](msg::Summaries& m) { return price_updates(std::move(m.quotes)); },
          [](msg::LocateDestinations& m) {
            return one(ShortLocateDestinationsEvent{std::move(m.destinations)});
          },
          [](msg::LocateUpdate& m) { return one(ShortLocateUpdateEvent{std::move(m.request)}); },
          [](msg::LocateOrders& m) {
            // One update per request, in their order; an empty list gives no events.
            std::vector<BrokerEvent> events;
            events.reserve(m.requests.size());
            for (ShortLocateRequest& request : m.requests) {
              events.emplace_back(ShortLocateUpdateEvent{std::move(request)});
            }
            return events;
          },
          [](msg::DefaultRoutes& m) { return one(DefaultRoutesEvent{std::move(m.routes)}); },
          [](msg::UserSettings& m) { return one(UserSettingsEvent{std::move(m.settings)}); },
          [&diagnostics](msg::Unknown& m) {
            // The {:.200} precision cuts the body text to at most 200 characters in the trace.
            debug_log(diagnostics, "[ws] Unhandled message type={} body={:.200}", m.type,
                      m.body.text);
            return std::vector<BrokerEvent>{};
          },
      },
      message);
}

}  // namespace quorvex::dxtrade
