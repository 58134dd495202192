/*
 * Turns the parsed JSON bodies of push messages into the program's records. Each record reader
 * opens a Fields cursor on an object or positional array, reads members in the record's order with
 * optional, defaulted or required, and ends with finish, which returns the first failure. Nested
 * records are reached through raw and read by their own reader, whose failure is handed to the
 * outer cursor with fail. Orders go through the shared order reader and then fill_in_order.
 * record_cost estimates a body's records before decoding, and quotes_from turns quote and trade
 * wires into PriceQuote values.
 */
#include "dxtrade/body_readers.hpp"

#include <chrono>
#include <cmath>

#include "quorvex/event.hpp"

namespace quorvex::dxtrade::detail {

// Lets an id arrive as a string or a number: "A1" gives "A1", 12 gives "12", and an array or
// object gives its compact JSON.
std::string value_text(const Json& value) {
  if (value.is_null()) {
    return "";
  }
  if (value.is_string()) {
    return value.get_ref<const std::string&>();
  }
  return json::compact(value);
}

std::string now_iso() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // duration_cast truncates toward zero, so sub-millisecond time is dropped.
  return epoch_ms_to_iso(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

Read<DxTradeAccount> read_account(const Json& value) {
  auto fields = Fields::open(value, "DxTradeAccount");
  if (!fields) {
    return std::unexpected(std::move(fields.error()));
  }
  DxTradeAccount account;
  // The id is taken raw so any JSON type is accepted; a null id is present and becomes "", only a
  // missing one fails.
  if (const Json* id = fields->raw("id")) {
    account.id = value_text(*id);
  } else {
    fields->fail("missing field `id`");
  }
  // Each call takes the next position in the array form, so a positional account is [id,
  // accountCode, paperMoney, cashType, tradeAssetTypes, currency].
  fields->optional("accountCode", account.account_code);
  fields->optional("paperMoney", account.paper_money);
  fields->optional("cashType", account.cash_type);
  fields->optional("tradeAssetTypes", account.trade_asset_types);
  fields->optional("currency", account.currency);
  return fields->finish(std::move(account));
}

Read<msg::Accounts> read_accounts_body(const Json& body) {
  auto fields = Fields::open(body, "AccountsBody");
  if (!fields) {
    return std::unexpected(std::move(fields.error()));
  }
  msg::Accounts accounts;
  // A missing or null current account leaves accounts.current as constructed; a bad one sticks as
  // the cursor's error, so availableAccounts is then not read and finish returns that error.
  if (const Json* current = fields->raw("currentAccount"); current && !current->is_null()) {
    auto account = read_account(*current);
    if (account) {
      accounts.current = std::move(*account);
    } else {
      fields->fail(std::move(account.error()));
    }
  }
  // A missing list leaves accounts.available as constructed; one bad account fails the whole body.
  if (const Json* available = fields->raw("availableAccounts")) {
    auto list = read_list(*available, read_account);
    if (list) {
      accounts.available = std::move(*list);
    } else {
      fields->fail(std::move(list.error()));
    }
  }
  return fields->finish(std::move(accounts));
}

// nullopt inside: "allMetrics" missing or null.
Read<std::optional<AccountMetrics>> read_metrics_body(const Json& body) {
  auto fields = Fields::open(body, "AccountMetricsBody");
  if (!fields) {
    return std::unexpected(std::move(fields.error()));
  }
  std::optional<AccountMetrics> metrics;
  // A failing metrics object fails the body rather than giving nullopt, which is kept for a
  // missing or null member.
  if (const Json* all = fields->raw("allMetrics"); all && !all->is_null()) {
    auto read = message_only(json::read_account_metrics(*all));
    if (read) {
      metrics = std::move(*read);
    } else {
      fields->fail(std::move(read.error()));
    }
  }
  return fields->finish(std::move(metrics));
}

Read<QuoteWire> read_quote(const Json& value) {
  auto fields = Fields::open(value, "QuoteWire");
  if (!fields) {
    return std::unexpected(std::move(fields.error()));
  }
  QuoteWire quote;
  // Every member may be missing or null, but one of the wrong type fails the whole quote.
  fields->optional("symbol", quote.symbol);
  fields->optional("bid", quote.bid);
  fields->optional("ask", quote.ask);
  fields->optional("markPrice", quote.mark_price);
  fields->optional("date", quote.date);
  return fields->finish(std::move(quote));
}

Read<TradeWire> read_trade(const Json& value) {
  auto fields = Fields::open(value, "TradeWire");
  if (!fields) {
    return std::unexpected(std::move(fields.error()));
  }
  TradeWire trade;
  fields->optional("symbol", trade.symbol);
  fields->optional("last", trade.last);
  fields->optional("volume", trade.volume);
  fields->optional("quantity", trade.quantity);
  fields->optional("time", trade.time);
  fields->optional("lastDirection", trade.last_direction);
  return fields->finish(std::move(trade));
}

Read<SummaryWire> read_summary(const Json& value) {
  auto fields = Fields::open(value, "SummaryWire");
  if (!fields) {
    return std::unexpected(std::move(fields.error()));
  }
  SummaryWire summary;
  fields->optional("symbol", summary.symbol);
  fields->optional("dayHigh", summary.day_high);
  fields->optional("dayLow", summary.day_low);
  fields->optional("dayOpen", summary.day_open);
  fields->optional("dayClosePrice", summary.day_close_price);
  fields->optional("prevDayClose", summary.prev_day_close);
  fields->optional("openInterest", summary.open_interest);
  fields->optional("quantity", summary.quantity);
  return fields->finish(std::move(summary));
}

Read<ShortLocateOrderWire> read_locate_order(const Json& value) {
  auto fields = Fields::open(value, "ShortLocateOrderWire");
  if (!fields) {
    return std::unexpected(std::move(fields.error()));
  }
  ShortLocateOrderWire order;
  // Only orderId must be present; the defaulted members keep their defaults when missing but fail
  // on null, while rejectReason also accepts null.
  fields->required("orderId", order.order_id);
  fields->defaulted("accountId", order.account_id);
  fields->defaulted("accountCode", order.account_code);
  fields->defaulted("createdTime", order.created_time);
  fields->defaulted("state", order.state);
  fields->defaulted("symbol", order.symbol);
  fields->defaulted("requestedQuantity", order.requested_quantity);
  fields->defaulted("offerQuantity", order.offer_quantity);
  fields->defaulted("filledQuantity", order.filled_quantity);
  fields->defaulted("offerPrice", order.offer_price);
  fields->defaulted("fillPrice", order.fill_price);
  fields->defaulted("totalPrice", order.total_price);
  fields->defaulted("provider", order.provider);
  fields->defaulted("expiresIn", order.expires_in);
  fields->optional("rejectReason", order.reject_reason);
  return fields->finish(std::move(order));
}

Read<ShortLocateUpdateBody> read_locate_update(const Json& value) {
  auto fields = Fields::open(value, "ShortLocateUpdateBody");
  if (!fields) {
    return std::unexpected(std::move(fields.error()));
  }
  ShortLocateUpdateBody update;
  fields->optional("id", update.id);
  fields->optional("requestId", update.request_id);
  fields->optional("symbol", update.symbol);
  fields->optional("requestedQuantity", update.requested_quantity);
  fields->optional("quantity", update.quantity);
  fields->optional("destination", update.destination);
  fields->optional("status", update.status);
  fields->optional("availableQuantity", update.available_quantity);
  fields->optional("rate", update.rate);
  fields->optional("ratePerShare", update.rate_per_share);
  fields->optional("totalCost", update.total_cost);
  fields->optional("expiresAt", update.expires_at);
  fields->optional("expirationTime", update.expiration_time);
  fields->optional("createdTime", update.created_time);
  fields->optional("message", update.message);
  return fields->finish(std::move(update));
}

Read<std::vector<std::string>> read_destinations_body(const Json& body) {
  auto fields = Fields::open(body, "ShortLocateDestinationsBody");
  if (!fields) {
    return std::unexpected(std::move(fields.error()));
  }
  std::vector<std::string> codes;
  // A missing member gives an empty list; every element must be a string.
  fields->defaulted("destinationCodes", codes);
  return fields->finish(std::move(codes));
}

Read<std::map<std::string, std::string>> read_settings_body(const Json& body) {
  auto fields = Fields::open(body, "UserSettingsBody");
  if (!fields) {
    return std::unexpected(std::move(fields.error()));
  }
  std::map<std::string, std::string> settings;
  // Each setting's value must be a string: {"a":1} fails with the member named "a".
  fields->required("settings", settings);
  return fields->finish(std::move(settings));
}

Read<std::map<std::string, std::map<std::string, std::string>>> read_routes_body(const Json& body) {
  auto fields = Fields::open(body, "DefaultRoutesBody");
  if (!fields) {
    return std::unexpected(std::move(fields.error()));
  }
  std::map<std::string, std::map<std::string, std::string>> routes;
  fields->required("defaultRoutes", routes);
  return fields->finish(std::move(routes));
}

std::optional<std::string> first_instrument(const Json& instruments) {
  // The parsed object keeps its members sorted by name, so begin() is the first in byte order.
  if (instruments.is_object() && !instruments.empty()) {
    // Example: {"B":1,"A":2} gives "A"; an empty object or a non-object gives nullopt.
    return instruments.items().begin().key();
  }
  return std::nullopt;
}

void fill_in_order(Order& order, const std::optional<std::string>& instrument,
                   const std::string& account_id) {
  // An order naming its own account keeps it, and an empty account_id fills nothing.
  if (!order.account && !account_id.empty()) {
    order.account = account_id;
  }
  if (!order.instrument) {
    order.instrument = instrument;
  }
  // The side comes from the sign only when a quantity exists: -5 and NaN give "SELL", 3 and 0 give
  // "BUY".
  if (!order.side && order.quantity) {
    const double quantity = *order.quantity;
    order.side = (quantity < 0 || std::isnan(quantity)) ? "SELL" : "BUY";
  }
  if (!order.tif) {
    // tif copies time_in_force, which may itself be absent.
    order.tif = order.time_in_force;
  }
  if (!order.issue_time && order.created_time) {
    order.issue_time = epoch_ms_to_iso(*order.created_time);
  }
  // The last fill time is preferred; the modification time is used only without it.
  if (!order.transaction_time && (order.last_fill_time || order.modified_time)) {
    order.transaction_time =
        epoch_ms_to_iso(order.last_fill_time ? *order.last_fill_time : *order.modified_time);
  }
}

namespace {

// The elements of a list body, and of an ORDERS body's legs.
std::size_t elements(const Json* list) {
  // A missing member or a non-array counts zero elements.
  return list != nullptr && list->is_array() ? list->size() : 0;
}

std::size_t legs_of(const Json& orders) {
  std::size_t legs = 0;
  // Orders that are not objects, and legs that are not arrays, add nothing.
  for (const Json& order : orders) {
    if (order.is_object()) {
      const auto found = order.find("legs");
      legs += found == order.end() ? 0 : elements(&*found);
    }
  }
  return legs;
}

// "availableAccounts" of an ACCOUNTS body, given as an object or by position.
const Json* available_accounts(const Json& body) {
  if (body.is_object()) {
    const auto found = body.find("availableAccounts");
    return found == body.end() ? nullptr : &*found;
  }
  // In the array form, availableAccounts is the second position, after currentAccount, as
  // read_accounts_body reads them.
  return body.is_array() && body.size() > 1 ? &body[1] : nullptr;
}

}  // namespace

std::size_t record_cost(std::string_view type, const Json& body) {
  constexpr std::size_t k_event = sizeof(BrokerEvent);
  // Example: two orders, one with three legs, cost 2 * sizeof(Order) + 3 * sizeof(OrderLeg).
  if (type == "ORDERS") {
    return elements(&body) * sizeof(Order) +
           (body.is_array() ? legs_of(body) * sizeof(OrderLeg) : 0);
  }
  if (type == "ACCOUNTS") {
    // Each available account counts twice, as DxTradeAccount and as Account, the two records it
    // becomes.
    return elements(available_accounts(body)) * (sizeof(DxTradeAccount) + sizeof(Account));
  }
  struct ListCost {
    std::string_view type;
    std::size_t per_element;
  };
  // QUOTE, TRADE and SHORT_LOCATE_ORDER elements each become a wire record, a converted record and
  // an event, so all three sizes count.
  static constexpr ListCost k_lists[] = {
      {"POSITIONS", sizeof(Position)},
      {"INSTRUMENTS", sizeof(Instrument)},
      {"QUOTE", sizeof(QuoteWire) + sizeof(PriceQuote) + k_event},
      {"TRADE", sizeof(TradeWire) + sizeof(PriceQuote) + k_event},
      {"SUMMARY", sizeof(SummaryWire)},
      {"SHORT_LOCATE_ORDER", sizeof(ShortLocateOrderWire) + sizeof(ShortLocateRequest) + k_event},
  };
  for (const ListCost& list : k_lists) {
    if (list.type == type) {
      return elements(&body) * list.per_element;
    }
  }
  return 0;  // texts, maps and single records: the document costs more than they do
}

Read<std::vector<Order>> read_orders_body(const Json& body, const std::string& account_id) {
  // The first order that fails fails the whole body; no partial list is returned.
  if (!body.is_array()) {
    return std::unexpected(fmt::format("invalid type: {}, expected a sequence", body.type_name()));
  }
  std::vector<Order> orders;
  orders.reserve(body.size());
  for (const Json& element : body) {
    auto order = message_only(json::read_order(element));
    if (!order) {
      return std::unexpected(std::move(order.error()));
    }
    std::optional<std::string> instrument;
    // The "instruments" object is consulted only for an order that names no instrument itself.
    if (!order->instrument) {
      if (const auto instruments = element.find("instruments"); instruments != element.end()) {
        instrument = first_instrument(*instruments);
      }
    }
    fill_in_order(*order, instrument, account_id);
    orders.push_back(std::move(*order));
  }
  return orders;
}

std::vector<PriceQuote> quotes_from(std::vector<QuoteWire> wires) {
  std::vector<PriceQuote> quotes;
  for (QuoteWire& wire : wires) {
    // A quote's mark price becomes the quote's last price; a quote without a symbol is skipped.
    if (wire.symbol) {
      quotes.push_back(PriceQuote{.symbol = std::move(*wire.symbol),
                                  .bid = wire.bid,
                                  .ask = wire.ask,
                                  .last = wire.mark_price,
                                  .timestamp = wire.date});
    }
  }
  return quotes;
}

std::vector<PriceQuote> quotes_from(std::vector<TradeWire> wires) {
  std::vector<PriceQuote> quotes;
  for (TradeWire& wire : wires) {
    if (wire.symbol) {
      // A trade carries no bid or ask, only its last price and time.
      quotes.push_back(PriceQuote{.symbol = std::move(*wire.symbol),
                                  .bid = std::nullopt,
                                  .ask = std::nullopt,
                                  .last = wire.last,
                                  .timestamp = wire.time});
    }
  }
  return quotes;
}

}  // namespace quorvex::dxtrade::detail
