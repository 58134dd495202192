/*
 * Simulates a TWS API server for one scenario. Bytes from each connection pass through a frame
 * reader, the hello is checked against the single server version the scenario speaks, and each
 * framed request is shape-checked and dispatched to a handler that answers from, and updates, the
 * scenario's records. Per-connection state (hello done, started, client id, and the summary,
 * position, PnL and ticker subscriptions) lives in a map keyed by connection id, and a second map
 * ties each client id to the one connection holding it. Delayed work runs through the scheduler,
 * and each callback looks its connection or order up again by id. Tokens from a shared counter let
 * a newer subscription with the same request id silence an older one's pending callbacks.
 */
#include "broker.hpp"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <utility>

#include <fmt/format.h>

#include "sim_text.hpp"

namespace quorvex::twssim {

namespace {

// Upper bound on samples in one matching-symbols answer; the loop stops as soon as this many have
// been collected, so later matches in scenario order are dropped.
constexpr std::size_t k_max_symbol_samples = 16;

// Error codes and texts as TWS writes them.
constexpr int k_error_reading_request = 320;
constexpr int k_error_validating_request = 321;
constexpr int k_error_client_id_in_use = 326;
constexpr int k_error_no_security = 200;
constexpr std::string_view k_text_no_security =
    "No security definition has been found for the request";
// Used only for the scenario's reject rule in place_order, which sends it with the order id and
// the rule's reason.
constexpr int k_error_order_rejected = 201;
constexpr std::string_view k_text_not_subscribed =
    "Requested market data is not subscribed.Delayed market data is available.";
constexpr std::string_view k_text_needs_api_subscription =
    "Requested market data requires additional subscription for API. See link in 'Market Data "
    "Connections' dialog for more details.Delayed market data is available.";
constexpr std::string_view k_text_client_id_in_use =
    "Unable to connect as the client id is already in use. Retry with a unique client id.";

// Statuses after which an order can no longer change. Such orders are left out of open-order
// listings, are refused by cancel and end a pending step chain. "PendingCancel" is not final here,
// so callers that must also stop for it test it separately.
bool is_final(std::string_view status) {
  return status == "Cancelled" || status == "ApiCancelled" || status == "Filled";
}

// Lowers ASCII letters only; every other byte, including UTF-8 sequences, compares exactly.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-insensitive equality that needs equal lengths first: "aapl" equals "AAPL", while "AAP" does
// not.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

// An empty prefix matches any text; req_matching_symbols rules out the empty pattern before
// relying on this.
bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

// Strips spaces only, so tabs or other whitespace around an account-summary tag stay part of it.
std::string_view trim(std::string_view text) { return simcommon::trim(text, " "); }

// The whole text must parse as a number: "10" gives 10 and "2.5" gives 2.5, while "", "2.5x" and "
// 10" give nullopt. from_chars skips no whitespace and accepts no leading '+'.
std::optional<double> decimal(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) {
    return std::nullopt;
  }
  return value;
}

// Shortest text of a quantity: "10", "2.5".
std::string decimal_text(double value) { return fmt::format("{}", value); }

// Formats the current local time with strftime. strftime returns 0 when the result does not fit
// the 64-byte buffer, and this then yields an empty string. localtime_r is the reentrant POSIX
// form.
std::string local_time_text(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[64];
  const std::size_t size = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, size);
}

// Message version each simple request carries, and how many fields it has at the oldest server
// version the simulator speaks; from `one_more_from` on, a newer field closes the request.
// placeOrder is checked by its decoder.
struct Shape {
  // The outgoing message id that this shape describes.
  int id;
  // nullopt for requests that carry no version field, so check_shape compares only the count for
  // them.
  std::optional<int> version;
  std::size_t fields;
  std::optional<int> one_more_from = std::nullopt;

  // Example: REQ_CONTRACT_DATA expects 18 fields, or 19 once the server version reaches
  // gate::BOND_ISSUERID, where issuerId closes the request.
  std::size_t fields_at(int server_version) const {
    return one_more_from && server_version >= *one_more_from ? fields + 1 : fields;
  }
};
// Only the requests listed here are count-checked by check_shape; any other id (placeOrder,
// reqMktData) passes and is checked by its own decoder.
constexpr Shape k_shapes[] = {
    {out_id::CANCEL_MKT_DATA, 1, 3},
    {out_id::CANCEL_ORDER, 1, 3, gate::MANUAL_ORDER_TIME},  // manualOrderCancelTime
    {out_id::REQ_OPEN_ORDERS, 1, 2},
    {out_id::REQ_IDS, 1, 3},
    {out_id::REQ_CONTRACT_DATA, 8, 18, gate::BOND_ISSUERID},  // issuerId
    {out_id::REQ_AUTO_OPEN_ORDERS, 1, 3},
    {out_id::REQ_ALL_OPEN_ORDERS, 1, 2},
    {out_id::REQ_MANAGED_ACCTS, 1, 2},
    {out_id::REQ_CURRENT_TIME, 1, 2},
    {out_id::REQ_MARKET_DATA_TYPE, 1, 3},
    {out_id::REQ_POSITIONS, 1, 2},
    {out_id::REQ_ACCOUNT_SUMMARY, 1, 5},
    {out_id::CANCEL_ACCOUNT_SUMMARY, 1, 3},
    {out_id::CANCEL_POSITIONS, 1, 2},
    {out_id::START_API, 2, 4},
    {out_id::REQ_MATCHING_SYMBOLS, std::nullopt, 3},
    {out_id::REQ_PNL, std::nullopt, 4},
    {out_id::CANCEL_PNL, std::nullopt, 2},
};

// Returns 0 when the index is out of range or the text does not start with a number. The
// from_chars result is ignored, so "12abc" reads as 12 and "abc" as 0.
int int_field(const Fields& fields, std::size_t index) {
  if (index >= fields.size()) {
    return 0;
  }
  int value = 0;
  const std::string& text = fields[index];
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

// Seeds the per-client highest order id and the next perm id from the scenario's existing orders,
// so new orders cannot reuse either. Example: perm_id_start 3 with orders holding perm ids 5 and 9
// starts m_next_perm_id at 10. m_alive holds this broker's address, and every scheduled callback
// gets a weak handle to it.
Broker::Broker(Scenario scenario, Scheduler& scheduler, RequestLog& log)
    : m_scenario(std::move(scenario)),
      m_scheduler(scheduler),
      m_log(log),
      m_orders(m_scenario.orders),
      m_next_perm_id(m_scenario.place.perm_id_start),
      m_alive(std::make_shared<Broker*>(this)) {
  for (const OrderRecord& order : m_orders) {
    // operator[] inserts a zero entry for a client first seen here, which std::max then raises to
    // the order's id.
    int& highest = m_highest_order_id[order.client_id];
    highest = std::max(highest, order.order_id);
    m_next_perm_id = std::max(m_next_perm_id, order.perm_id + 1);
  }
}

// When the broker goes, its m_alive goes with it, so the weak handles held by pending callbacks no
// longer lock and those callbacks do nothing.
Broker::~Broker() = default;

// Runs `action` after `delay` only if the broker still exists at that moment. Callers also re-find
// their connection or order inside the action, because either may be gone by then.
void Broker::later(std::chrono::milliseconds delay, std::function<void(Broker&)> action) {
  std::weak_ptr<Broker*> alive = m_alive;
  m_scheduler.after(delay, [alive, action = std::move(action)] {
    if (const std::shared_ptr<Broker*> broker = alive.lock()) {
      action(**broker);
    }
  });
}

// A closing connection counts as gone. Its entry stays in the map until disconnected, but
// callbacks and the read loop stop reaching it.
Broker::Connection* Broker::find(ConnectionId id) {
  const auto it = m_connections.find(id);
  return it == m_connections.end() || it->second.closing ? nullptr : &it->second;
}

// Resets the entry to fresh state even when the id was used before, so nothing from an earlier
// session carries over.
void Broker::connected(ConnectionId id, Link& link) {
  Connection& connection = m_connections[id];
  connection = Connection{};
  connection.link = &link;
}

// Releases the client id only when this connection is the one holding it. A session refused as a
// duplicate had its client id cleared, so it cannot release the holder's entry.
void Broker::disconnected(ConnectionId id) {
  const auto it = m_connections.find(id);
  if (it == m_connections.end()) {
    return;
  }
  if (it->second.client_id) {
    const auto owner = m_client_ids.find(*it->second.client_id);
    if (owner != m_client_ids.end() && owner->second == id) {
      m_client_ids.erase(owner);
    }
  }
  m_connections.erase(it);
}

// Sends nothing once close has begun, which lets handlers keep calling send after closing without
// writing to the link.
void Broker::send(Connection& connection, const Fields& fields) {
  if (!connection.closing) {
    connection.link->send(message_frame(m_scenario.server_version, fields));
  }
}

// Safe to call twice, because the second call returns at once. The entry stays in m_connections
// (find hides it) until disconnected removes it.
void Broker::close(ConnectionId id, Connection& connection) {
  if (connection.closing) {
    return;
  }
  connection.closing = true;
  // The id is free for a new session at once, as it is in TWS once the socket is gone.
  if (connection.client_id) {
    const auto owner = m_client_ids.find(*connection.client_id);
    if (owner != m_client_ids.end() && owner->second == id) {
      m_client_ids.erase(owner);
    }
  }
  connection.link->close();
}

// The request name is looked up from the numeric id in the first field; int_field gives 0 for a
// non-numeric id.
void Broker::log(ConnectionId id, const Connection& connection, std::string_view kind,
                 std::string raw, std::optional<Fields> fields, std::optional<std::string> error,
                 std::optional<std::string> hello_text) {
  LogEntry entry;
  entry.connection = id;
  entry.client_id = connection.client_id;
  entry.kind = kind;
  entry.hello_text = std::move(hello_text);
  if (fields && !fields->empty()) {
    entry.name = request_name(int_field(*fields, 0));
  }
  entry.fields = std::move(fields);
  entry.raw = std::move(raw);
  entry.error = std::move(error);
  m_log.record(entry);
}

// Feeds the new bytes, then drains whole items until the reader needs more or a handler closes the
// connection. `connection` is re-found on every turn so that a closed connection is never read
// further.
void Broker::received(ConnectionId id, std::string_view bytes) {
  Connection* connection = find(id);
  if (!connection) {
    return;
  }
  connection->reader.feed(bytes);
  // A message may close the connection (and a closing connection is not read any further).
  while ((connection = find(id)) != nullptr) {
    FrameReader::Item item = connection->reader.next();
    switch (item.status) {
      case FrameReader::Status::NEED_MORE:
        return;
      case FrameReader::Status::BAD_HELLO:
        log(id, *connection, "bad", std::move(item.raw), std::nullopt,
            "the connection does not start with a TWS API hello");
        close(id, *connection);
        return;
      case FrameReader::Status::OVERSIZED:
        log(id, *connection, "bad", std::move(item.raw), std::nullopt,
            fmt::format("frame longer than {} bytes", k_max_frame));
        close(id, *connection);
        return;
      case FrameReader::Status::HELLO: {
        // A refusal is logged as the hello's error, together with the hello payload, and then ends
        // the connection before any reply is sent.
        const std::optional<std::string> refusal = hello_refusal(item.payload);
        log(id, *connection, "hello", item.raw, std::nullopt, refusal, item.payload);
        if (refusal) {
          close(id, *connection);
          return;
        }
        on_hello(*connection);
        break;
      }
      case FrameReader::Status::FRAME: {
        // nullopt means the last field lacked its NUL terminator. A bad frame is logged and
        // skipped; unlike a bad hello, it does not close the connection.
        std::optional<Fields> fields = split_fields(item.payload);
        if (!fields || fields->empty()) {
          log(id, *connection, "bad", std::move(item.raw), std::nullopt,
              fields ? "empty frame" : "the last field is not terminated by NUL");
          break;
        }
        log(id, *connection, "message", std::move(item.raw), *fields);
        on_message(id, *connection, *fields);
        break;
      }
    }
  }
}

// The hello's range must contain the scenario's server version. Example: a range with min 100 and
// max 176 is accepted at server version 176 and refused at 178. An unparsable range is refused
// too.
std::optional<std::string> Broker::hello_refusal(std::string_view version_text) const {
  if (m_scenario.handshake == Handshake::CLOSE_AFTER_HELLO) {
    return "closed after the hello, as the scenario asks";
  }
  // TWS would answer another range with another version; the simulator speaks only its own.
  const int version = m_scenario.server_version;
  const std::optional<VersionRange> range = parse_version_text(version_text);
  if (!range || range->min > version || range->max < version) {
    return fmt::format("refused: the range does not hold server version {}", version);
  }
  return std::nullopt;
}

// Marks the hello done so that on_message starts reading frames, then answers with the server
// version and the scenario's connection time, or the local time when none is set.
void Broker::on_hello(Connection& connection) {
  connection.hello_done = true;
  const std::string time =
      m_scenario.connection_time.value_or(local_time_text("%Y%m%d %H:%M:%S %Z"));
  send(connection, server_version_reply(m_scenario.server_version, time));
}

// Sends error 320 with the detail. An id of -1 marks the error as being about the message rather
// than a request or order.
void Broker::reject(Connection& connection, std::int64_t id, std::string_view detail) {
  send(connection, error_message(m_scenario.server_version, id, k_error_reading_request,
                                 fmt::format("Error reading request: {}", detail)));
}

// The first listed shape for the id decides the result, and ids not listed pass. The version is
// read with int_field, so a non-numeric version counts as 0. Example: CANCEL_ORDER expects 3
// fields below gate::MANUAL_ORDER_TIME and 4 at or above it.
bool Broker::check_shape(Connection& connection, const Fields& fields, int message_id) {
  for (const Shape& shape : k_shapes) {
    if (shape.id != message_id) {
      continue;
    }
    const std::size_t expected = shape.fields_at(m_scenario.server_version);
    if (fields.size() != expected) {
      reject(connection, -1,
             fmt::format("{} has {} fields, expected {} at server version {}",
                         request_name(message_id), fields.size(), expected,
                         m_scenario.server_version));
      return false;
    }
    if (shape.version && int_field(fields, 1) != *shape.version) {
      reject(connection, -1,
             fmt::format("{} has version \"{}\", expected {}", request_name(message_id), fields[1],
                         *shape.version));
      return false;
    }
    return true;
  }
  return true;
}

// The message id must be a whole decimal number with nothing after it; anything else gets error
// 320 and is dropped.
void Broker::on_message(ConnectionId id, Connection& connection, const Fields& fields) {
  int message_id = 0;
  {
    const std::string& first = fields.front();
    auto [ptr, ec] = std::from_chars(first.data(), first.data() + first.size(), message_id);
    if (ec != std::errc() || ptr != first.data() + first.size()) {
      reject(connection, -1, fmt::format("message id \"{}\" is not a number", first));
      return;
    }
  }
  // Frames arriving before the hello has been answered are ignored; they stay logged by received.
  if (!connection.hello_done) {
    return;
  }
  if (!connection.started) {
    // TWS reads nothing but start-API before the session has started.
    if (message_id != out_id::START_API) {
      return;
    }
    // A malformed start-API ends the connection. After the session has started, a malformed
    // request only gets the error from check_shape.
    if (!check_shape(connection, fields, message_id)) {
      close(id, connection);
      return;
    }
    // Field 2 of start-API is the client id.
    start_session(id, connection, int_field(fields, 2));
    return;
  }
  if (!check_shape(connection, fields, message_id)) {
    return;
  }
  // The scenario names silent requests by request_name, so the match is on the name, not the
  // numeric id.
  if (m_scenario.silent.contains(std::string(request_name(message_id)))) {
    return;  // logged, then left unanswered
  }
  switch (message_id) {
    case out_id::START_API:
      return;  // already started
    case out_id::REQ_MANAGED_ACCTS:
      send(connection, managed_accounts_message(m_scenario.managed_accounts));
      return;
    case out_id::REQ_IDS:
      // client_id is set whenever started is true, because start_session assigns it before setting
      // started; the same holds for the other handlers that dereference it.
      send(connection, next_valid_id_message(next_order_id_for(*connection.client_id)));
      return;
    case out_id::REQ_CURRENT_TIME:
      // The scenario's fixed current time, else the wall clock in seconds.
      send(connection, current_time_message(m_scenario.current_time.value_or(std::time(nullptr))));
      return;
    case out_id::REQ_ACCOUNT_SUMMARY:
      req_account_summary(connection, fields);
      return;
    case out_id::CANCEL_ACCOUNT_SUMMARY:
      connection.summaries.erase(int_field(fields, 2));
      return;
    case out_id::REQ_POSITIONS:
      req_positions(connection);
      return;
    case out_id::CANCEL_POSITIONS:
      connection.positions = false;
      return;
    case out_id::REQ_ALL_OPEN_ORDERS:
      send_open_orders(connection, true);
      return;
    case out_id::REQ_OPEN_ORDERS:
      send_open_orders(connection, false);
      return;
    case out_id::REQ_AUTO_OPEN_ORDERS:
      return;  // binding manual orders is not simulated
    case out_id::REQ_PNL:
      req_pnl(id, connection, fields);
      return;
    case out_id::CANCEL_PNL:
      // cancelPnL carries no version field, so its request id sits at field 1, while the others
      // read field 2.
      connection.pnls.erase(int_field(fields, 1));
      return;
    case out_id::PLACE_ORDER:
      place_order(id, connection, fields);
      return;
    case out_id::REQ_MKT_DATA:
      req_mkt_data(id, connection, fields);
      return;
    case out_id::CANCEL_MKT_DATA:
      connection.tickers.erase(int_field(fields, 2));
      return;
    case out_id::REQ_MARKET_DATA_TYPE:
      connection.market_data_type = int_field(fields, 2);
      return;
    case out_id::CANCEL_ORDER:
      cancel_order(connection, fields);
      return;
    case out_id::REQ_MATCHING_SYMBOLS:
      req_matching_symbols(connection, fields);
      return;
    case out_id::REQ_CONTRACT_DATA:
      req_contract_details(connection, fields);
      return;
    default:
      return;  // logged; a request the simulator does not serve goes unanswered
  }
}

// A client id already held by another session gets error 326 and a close. Otherwise the session
// receives, in order: managed accounts, the next valid id, the scenario's notices, then every
// non-final order of this client as an openOrder and orderStatus pair. After that, the schedule's
// timers are armed.
void Broker::start_session(ConnectionId id, Connection& connection, int client_id) {
  connection.client_id = client_id;
  if (m_client_ids.contains(client_id)) {
    send(connection, error_message(m_scenario.server_version, -1, k_error_client_id_in_use,
                                   k_text_client_id_in_use));
    connection.client_id.reset();  // the id stays with the session that has it
    close(id, connection);
    return;
  }
  m_client_ids[client_id] = id;
  connection.started = true;
  send(connection, managed_accounts_message(m_scenario.managed_accounts));
  send(connection, next_valid_id_message(next_order_id_for(client_id)));
  for (const NoticeRecord& notice : m_scenario.notices) {
    send(connection, error_message(m_scenario.server_version, -1, notice.code, notice.text));
  }
  for (const OrderRecord& order : m_orders) {
    if (order.client_id == client_id && !is_final(order.status)) {
      send(connection, open_order_message(m_scenario.server_version, order));
      send(connection, order_status_message(order));
    }
  }
  // Every started session gets its own timers for the whole schedule, timed from its own start.
  // run_scheduled plays each event to that connection alone, and only if it is still open.
  for (std::size_t i = 0; i < m_scenario.schedule.size(); ++i) {
    later(m_scenario.schedule[i].after, [id, i](Broker& broker) { broker.run_scheduled(id, i); });
  }
}

void Broker::run_scheduled(ConnectionId id, std::size_t index) {
  if (Connection* connection = find(id)) {
    play(m_scenario.schedule[index], {connection});
  }
}

// Sessions are collected first, so every on-signal event reaches the same set of started, open
// connections.
void Broker::play_on_signal() {
  std::vector<Connection*> sessions;
  for (auto& [id, connection] : m_connections) {
    if (connection.started && !connection.closing) {
      sessions.push_back(&connection);
    }
  }
  for (const ScheduledEvent& event : m_scenario.on_signal) {
    play(event, sessions);
  }
}

// The ids are copied before closing, so the loop does not walk m_connections while closing each
// connection, and each id is looked up again before use.
void Broker::close_all() {
  std::vector<ConnectionId> ids;
  for (const auto& [id, connection] : m_connections) {
    ids.push_back(id);
  }
  for (const ConnectionId id : ids) {
    if (Connection* connection = find(id)) {
      close(id, *connection);
    }
  }
}

// Applies one scripted event and pushes it to `sessions`. An event may carry several parts at
// once: a notice, an order change, a position update and an account value.
void Broker::play(const ScheduledEvent& event, const std::vector<Connection*>& sessions) {
  if (event.notice) {
    for (Connection* connection : sessions) {
      send(*connection,
           error_message(m_scenario.server_version, -1, event.notice->code, event.notice->text));
    }
  }
  if (event.order) {
    const OrderChange& change = *event.order;
    // The loop does not stop at the first match, so an order change reaches every order with that
    // id, whatever client placed it. Only the fields the change sets replace the order's values.
    for (OrderRecord& order : m_orders) {
      if (order.order_id != change.order_id) {
        continue;
      }
      order.status = change.status;
      order.filled = change.filled.value_or(order.filled);
      order.remaining = change.remaining.value_or(order.remaining);
      order.avg_fill_price = change.avg_fill_price.value_or(order.avg_fill_price);
      order.last_fill_price = change.last_fill_price.value_or(order.last_fill_price);
      order.why_held = change.why_held.value_or(order.why_held);
      for (Connection* connection : sessions) {
        if (entitled(*connection, order)) {
          send(*connection, open_order_message(m_scenario.server_version, order));
          send(*connection, order_status_message(order));
        }
      }
    }
  }
  if (event.position) {
    const PositionRecord& update = *event.position;
    auto it = std::find_if(
        m_scenario.positions.begin(), m_scenario.positions.end(), [&](const PositionRecord& p) {
          return p.account == update.account && p.contract.con_id == update.contract.con_id &&
                 p.contract.symbol == update.contract.symbol;
        });
    if (it == m_scenario.positions.end()) {
      m_scenario.positions.push_back(update);
    } else {
      *it = update;
    }
    for (Connection* connection : sessions) {
      // Only connections that asked for positions and have not cancelled receive the update.
      if (connection->positions) {
        send(*connection, position_message(update));
      }
    }
  }
  if (event.account_value) {
    const SummaryItem& update = *event.account_value;
    auto it = std::find_if(m_scenario.account_summary.begin(), m_scenario.account_summary.end(),
                           [&](const SummaryItem& item) {
                             // Account values are matched on account, tag, currency and ledger;
                             // the updated value goes to every live subscription that wants it,
                             // under that subscription's request id.
                             return item.account == update.account && item.tag == update.tag &&
                                    item.currency == update.currency &&
                                    item.ledger == update.ledger;
                           });
    if (it == m_scenario.account_summary.end()) {
      m_scenario.account_summary.push_back(update);
    } else {
      *it = update;
    }
    for (Connection* connection : sessions) {
      for (const auto& [req_id, subscription] : connection->summaries) {
        if (summary_wants(subscription, update)) {
          send(*connection, account_summary_message(req_id, update));
        }
      }
    }
  }
}

// The item's account must be among the subscription's accounts. Ledger items are then chosen by
// currency, with "ALL" taking any currency; other items by tag. Example: "$LEDGER" alone yields
// {"BASE"}, which takes a BASE ledger item but not a USD one.
bool Broker::summary_wants(const SummarySubscription& subscription, const SummaryItem& item) const {
  if (std::find(subscription.accounts.begin(), subscription.accounts.end(), item.account) ==
      subscription.accounts.end()) {
    return false;
  }
  if (item.ledger) {
    return subscription.ledger_currencies.contains("ALL") ||
           subscription.ledger_currencies.contains(item.currency);
  }
  return subscription.tags.contains(item.tag);
}

// Fields 3 and 4 exist because check_shape has required exactly 5 fields. The limit counts
// distinct request ids, so reusing an id already held replaces that subscription instead of being
// refused with error 322.
void Broker::req_account_summary(Connection& connection, const Fields& fields) {
  const int req_id = int_field(fields, 2);
  const std::string& group = fields[3];
  if (!connection.summaries.contains(req_id) &&
      static_cast<int>(connection.summaries.size()) >= m_scenario.max_account_summary_requests) {
    send(connection, error_message(m_scenario.server_version, req_id, 322,
                                   "Maximum number of account summary requests exceeded"));
    return;
  }
  SummarySubscription subscription;
  // "All" means every managed account. A named group comes from the scenario, and an unknown group
  // yields no accounts, so only the end message is sent.
  if (group == "All") {
    subscription.accounts = m_scenario.managed_accounts;
  } else if (const auto it = m_scenario.account_groups.find(group);
             it != m_scenario.account_groups.end()) {
    subscription.accounts = it->second;
  }
  std::string_view tags = fields[4];
  // Splits the comma list. Example: "NetLiquidation, $LEDGER:USD" gives the tag NetLiquidation and
  // the ledger currency USD; empty pieces are skipped. The 8 in substr is the length of
  // "$LEDGER:".
  while (!tags.empty()) {
    const std::size_t comma = tags.find(',');
    const std::string_view tag = trim(tags.substr(0, comma));
    tags = comma == std::string_view::npos ? std::string_view() : tags.substr(comma + 1);
    if (tag == "$LEDGER") {
      subscription.ledger_currencies.insert("BASE");
    } else if (tag.starts_with("$LEDGER:")) {
      subscription.ledger_currencies.emplace(tag.substr(8));
    } else if (!tag.empty()) {
      subscription.tags.emplace(tag);
    }
  }
  for (const SummaryItem& item : m_scenario.account_summary) {
    if (summary_wants(subscription, item)) {
      send(connection, account_summary_message(req_id, item));
    }
  }
  send(connection, account_summary_end_message(req_id));
  // The subscription is stored after the initial dump, so that play sends it the updates that come
  // later.
  connection.summaries[req_id] = std::move(subscription);
}

void Broker::req_positions(Connection& connection) {
  for (const PositionRecord& position : m_scenario.positions) {
    send(connection, position_message(position));
  }
  send(connection, position_end_message());
  // From here on, play pushes position updates to this connection until cancelPositions clears the
  // flag.
  connection.positions = true;
}

void Broker::send_open_orders(Connection& connection, bool all_clients) {
  for (const OrderRecord& order : m_orders) {
    // all_clients lists every client's working orders (reqAllOpenOrders); otherwise only those of
    // this connection's client id.
    if (is_final(order.status) || (!all_clients && order.client_id != *connection.client_id)) {
      continue;
    }
    send(connection, open_order_message(m_scenario.server_version, order));
    send(connection, order_status_message(order));
  }
  send(connection, open_order_end_message());
}

// Field 2 is the account. A new token replaces any earlier subscription with the same request id,
// which stops that subscription's pending ticks, and the first tick is sent at once.
void Broker::req_pnl(ConnectionId id, Connection& connection, const Fields& fields) {
  const int req_id = int_field(fields, 1);
  const std::uint64_t token = m_next_token++;
  connection.pnls[req_id] = PnlSubscription{fields[2], token};
  pnl_tick(id, req_id, token, 0);
}

// Sends the scenario's PnL values for the account one per interval. It stops after the last value
// unless repeat is set, which wraps to the first. Example: with three values and repeat, indices
// go 0, 1, 2, 0, 1, …. An account with no script sends nothing.
void Broker::pnl_tick(ConnectionId id, int req_id, std::uint64_t token, std::size_t index) {
  Connection* connection = find(id);
  if (!connection) {
    return;
  }
  const auto subscription = connection->pnls.find(req_id);
  if (subscription == connection->pnls.end() || subscription->second.token != token) {
    return;  // cancelled, or replaced by a newer request with the same id
  }
  const auto script = m_scenario.pnl.accounts.find(subscription->second.account);
  if (script == m_scenario.pnl.accounts.end() || script->second.empty()) {
    return;
  }
  const std::vector<PnlValues>& values = script->second;
  if (index >= values.size()) {
    if (!m_scenario.pnl.repeat) {
      return;
    }
    index = 0;
  }
  send(*connection, pnl_message(req_id, values[index]));
  later(m_scenario.pnl.interval, [id, req_id, token, index](Broker& broker) {
    broker.pnl_tick(id, req_id, token, index + 1);
  });
}

// The greater of the scenario's next valid id and one past the highest id this client has used.
// Example: next_valid_id 1 and highest 7 give 8; a client with no orders gets 1.
int Broker::next_order_id_for(int client_id) const {
  const auto it = m_highest_order_id.find(client_id);
  const int after_used = it == m_highest_order_id.end() ? 0 : it->second + 1;
  return std::max(m_scenario.next_valid_id, after_used);
}

// Linear search; an order is identified by its client id and order id together.
OrderRecord* Broker::find_order(int client_id, int order_id) {
  for (OrderRecord& order : m_orders) {
    if (order.client_id == client_id && order.order_id == order_id) {
      return &order;
    }
  }
  return nullptr;
}

// A session sees an order when it placed it under the same client id, or when its client id is the
// scenario's master client id.
bool Broker::entitled(const Connection& connection, const OrderRecord& order) const {
  return connection.started && connection.client_id &&
         (*connection.client_id == order.client_id ||
          (m_scenario.master_client_id && *connection.client_id == *m_scenario.master_client_id));
}

// Sends to every open, entitled connection, not just the requester. status_only skips the
// openOrder message and sends only the orderStatus.
void Broker::deliver(const OrderRecord& order, bool status_only) {
  for (auto& [id, connection] : m_connections) {
    if (connection.closing || !entitled(connection, order)) {
      continue;
    }
    if (!status_only) {
      send(connection, open_order_message(m_scenario.server_version, order));
    }
    send(connection, order_status_message(order));
  }
}

void Broker::deliver_error(const OrderRecord& order, int code, std::string_view text) {
  for (auto& [id, connection] : m_connections) {
    if (!connection.closing && entitled(connection, order)) {
      send(connection, error_message(m_scenario.server_version, order.order_id, code, text));
    }
  }
}

// A decode failure is rejected under field 2's request id. The symbol is matched without regard to
// case, and an unknown symbol gets error 200. For data that is not live, the answer depends on
// market_data_type: below 3 it is the scenario's not-subscribed error; from 3 on, delayed data is
// served with notice 10167 when the scenario allows it, else error 10168.
void Broker::req_mkt_data(ConnectionId id, Connection& connection, const Fields& fields) {
  std::string error;
  const std::optional<MarketDataRequest> request = decode_req_mkt_data(fields, &error);
  if (!request) {
    reject(connection, int_field(fields, 2), fmt::format("reqMktData: {}", error));
    return;
  }
  const int req_id = request->req_id;
  const auto quote = std::find_if(
      m_scenario.market_data.begin(), m_scenario.market_data.end(), [&](const auto& entry) {
        // An empty requested symbol never matches, even against an entry with an empty key.
        return !request->symbol.empty() && iequals(entry.first, request->symbol);
      });
  if (quote == m_scenario.market_data.end()) {
    send(connection,
         error_message(m_scenario.server_version, req_id, k_error_no_security, k_text_no_security));
    return;
  }
  const MarketDataRecord& data = quote->second;
  bool delayed = false;
  if (!data.live) {
    // TWS serves delayed data in place of live data once the client asked for it (3 or 4).
    if (connection.market_data_type < 3) {
      const std::string_view text =
          data.not_subscribed_code == 10089 ? k_text_needs_api_subscription : k_text_not_subscribed;
      send(connection, error_message(m_scenario.server_version, req_id, data.not_subscribed_code,
                                     fmt::format("{}{} NASDAQ.NMS/TOP/ALL", text, quote->first)));
      return;
    }
    if (!data.delayed) {
      send(connection, error_message(m_scenario.server_version, req_id, 10168,
                                     "Requested market data is not subscribed. Delayed market "
                                     "data is not enabled."));
      return;
    }
    send(connection,
         error_message(m_scenario.server_version, req_id, 10167,
                       "Requested market data is not subscribed. Displaying delayed market data."));
    delayed = true;
  }
  // The new token marks this request as current; a cancel, or a later request with the same id,
  // makes any pending send_ticks for it return early.
  const std::uint64_t token = m_next_token++;
  connection.tickers[req_id] = token;
  send(connection, tick_req_params_message(req_id, data));
  send(connection, market_data_type_message(req_id, delayed ? 3 : 1));
  const bool snapshot = request->snapshot || request->regulatory_snapshot;
  // The scenario's spelling of the symbol is copied by value, because the delayed callback may
  // outlive `request`.
  const std::string symbol = quote->first;
  if (data.after.count() == 0) {
    send_ticks(id, req_id, token, symbol, delayed, snapshot);
  } else {
    later(data.after,
          [=](Broker& broker) { broker.send_ticks(id, req_id, token, symbol, delayed, snapshot); });
  }
}

// Sends only the ticks the record holds, with the delayed tick types when `delayed` is set. A
// missing size is sent as "0". A snapshot ends with its end message and drops the ticker, so a
// later cancel of that id finds nothing.
void Broker::send_ticks(ConnectionId id, int req_id, std::uint64_t token, const std::string& symbol,
                        bool delayed, bool snapshot) {
  Connection* connection = find(id);
  if (!connection) {
    return;
  }
  const auto ticker = connection->tickers.find(req_id);
  if (ticker == connection->tickers.end() || ticker->second != token) {
    return;  // cancelled, or replaced by a newer request with the same id
  }
  // The symbol is a key taken from this same map in req_mkt_data, so at() finds it.
  const MarketDataRecord& data = m_scenario.market_data.at(symbol);
  // Delayed ticks are the live ones' delayed twins: bid 1 -> 66, and so on.
  const auto type = [delayed](int live, int late) { return delayed ? late : live; };
  const auto price = [&](const std::optional<std::string>& value,
                         const std::optional<std::string>& size, int tick, int attr_mask) {
    if (value) {
      send(*connection, tick_price_message(req_id, tick, *value, size.value_or("0"), attr_mask));
    }
  };
  price(data.bid, data.bid_size, type(1, 66), 1);
  price(data.ask, data.ask_size, type(2, 67), 1);
  price(data.last, data.last_size, type(4, 68), 0);
  if (data.volume) {
    send(*connection, tick_size_message(req_id, type(8, 74), *data.volume));
  }
  if (data.last_timestamp) {
    send(*connection, tick_string_message(req_id, type(45, 88), *data.last_timestamp));
  }
  if (data.halted) {
    send(*connection, tick_generic_message(req_id, type(49, 90), *data.halted));
  }
  if (snapshot) {
    send(*connection, tick_snapshot_end_message(req_id));
    connection->tickers.erase(req_id);
  }
}

// Placing goes through these steps: decode, an id check, what-if, quantity and account validation,
// then either a modification of a working order with the same id or a new order. A new order then
// passes a contract look-up and the scenario's silent or reject rules before it is recorded and
// its status steps start.
void Broker::place_order(ConnectionId id, Connection& connection, const Fields& fields) {
  std::string error;
  const std::optional<PlaceOrderRequest> request =
      decode_place_order(m_scenario.server_version, fields, &error);
  if (!request) {
    reject(connection, int_field(fields, 1), fmt::format("placeOrder: {}", error));
    return;
  }
  const int client_id = *connection.client_id;
  const int order_id = request->order_id;
  auto validation_error = [&](std::string_view cause) {
    send(connection,
         error_message(m_scenario.server_version, order_id, k_error_validating_request,
                       fmt::format("Error validating request.-'bO' : cause - {}", cause)));
  };
  // An existing final order with this id is a duplicate; an existing working one falls through to
  // become a modification.
  if (OrderRecord* existing = find_order(client_id, order_id)) {
    if (is_final(existing->status)) {
      send(connection,
           error_message(m_scenario.server_version, order_id, 103, "Duplicate order id"));
      return;
    }
  } else {
    const auto highest = m_highest_order_id.find(client_id);
    // A new id must be positive and above the client's highest used id. Example: with highest 7,
    // id 5 gets 103 and id 8 is taken.
    if (order_id <= 0 || (highest != m_highest_order_id.end() && order_id <= highest->second)) {
      send(connection,
           error_message(m_scenario.server_version, order_id, 103, "Duplicate order id"));
      return;
    }
    // The id is used from here on, whether or not the order is accepted.
    m_highest_order_id[client_id] = order_id;
  }
  if (request->what_if) {
    validation_error("What-if orders are not simulated");
    return;
  }
  // Quantities like "0", "-5" or "abc" are refused with error 321.
  if (!decimal(request->total_quantity) || *decimal(request->total_quantity) <= 0) {
    validation_error("The order quantity must be a positive number");
    return;
  }
  // An empty account is accepted only when exactly one account is managed, and that account is
  // then used; a named account must be managed.
  std::string account = request->account;
  if (account.empty()) {
    if (m_scenario.managed_accounts.size() != 1) {
      validation_error("The account code is required for this operation.");
      return;
    }
    account = m_scenario.managed_accounts.front();
  } else if (std::find(m_scenario.managed_accounts.begin(), m_scenario.managed_accounts.end(),
                       account) == m_scenario.managed_accounts.end()) {
    validation_error(fmt::format("Invalid account code '{}'", account));
    return;
  }

  // A modification replaces quantity, type, prices and time in force without a contract check. The
  // remaining quantity becomes the new total minus what has filled, never below 0. Example: filled
  // 30 with a new total of 100 leaves 70, and a new total of 20 leaves 0.
  if (OrderRecord* existing = find_order(client_id, order_id)) {
    // Same id, working order: a modification.
    existing->total_quantity = request->total_quantity;
    existing->order_type = request->order_type;
    existing->lmt_price = request->lmt_price_text.empty() ? "0.0" : request->lmt_price_text;
    existing->aux_price = request->aux_price_text.empty() ? "0.0" : request->aux_price_text;
    existing->tif = request->tif.empty() ? "DAY" : request->tif;
    const double remaining =
        *decimal(request->total_quantity) - decimal(existing->filled).value_or(0);
    existing->remaining = decimal_text(std::max(remaining, 0.0));
    deliver(*existing);
    return;
  }

  OrderRecord order;
  order.contract = request->contract;
  // The contract look-up runs only when the scenario lists contracts. A nonzero con_id must match
  // exactly; otherwise symbol (any case) and secType must match, and currency must match too when
  // it is given.
  if (!m_scenario.contracts.empty()) {
    const auto known = std::find_if(
        m_scenario.contracts.begin(), m_scenario.contracts.end(),
        [&](const ContractDetailsRecord& d) {
          return (request->contract.con_id != 0 && d.contract.con_id == request->contract.con_id) ||
                 (request->contract.con_id == 0 &&
                  iequals(d.contract.symbol, request->contract.symbol) &&
                  d.contract.sec_type == request->contract.sec_type &&
                  (request->contract.currency.empty() ||
                   d.contract.currency == request->contract.currency));
        });
    if (known == m_scenario.contracts.end()) {
      send(connection, error_message(m_scenario.server_version, order_id, k_error_no_security,
                                     k_text_no_security));
      return;
    }
    order.contract.con_id = known->contract.con_id;
    order.contract.symbol = known->contract.symbol;
    order.contract.local_symbol = known->contract.local_symbol;
    order.contract.trading_class = known->contract.trading_class;
    order.contract.currency = known->contract.currency;
  }
  // A silent place leaves the order unrecorded, but its id stays used, because m_highest_order_id
  // was already raised.
  if (m_scenario.place.silent) {
    return;  // logged, and never answered
  }
  // An empty symbol list rejects every order. A rejected order is never recorded, and the delayed
  // refusal re-finds the connection so that it skips one that has closed.
  if (const std::optional<RejectRule>& rule = m_scenario.place.reject;
      rule && (rule->symbols.empty() ||
               std::any_of(rule->symbols.begin(), rule->symbols.end(), [&](const std::string& s) {
                 return iequals(s, order.contract.symbol);
               }))) {
    const std::string text = fmt::format("Order rejected - reason:{}", rule->reason);
    auto refuse = [id, order_id, text](Broker& broker) {
      if (Connection* to = broker.find(id)) {
        broker.send(*to, error_message(broker.m_scenario.server_version, order_id,
                                       k_error_order_rejected, text));
      }
    };
    if (rule->after.count() == 0) {
      refuse(*this);
    } else {
      later(rule->after, refuse);
    }
    return;
  }
  if (order.contract.sec_type == "STK" && order.contract.right.empty()) {
    order.contract.right = "?";
  }
  if (order.contract.local_symbol.empty()) {
    order.contract.local_symbol = order.contract.symbol;
  }
  order.order_id = order_id;
  order.client_id = client_id;
  order.perm_id = m_next_perm_id++;
  order.parent_id = request->parent_id;
  order.action = request->action;
  order.total_quantity = request->total_quantity;
  order.order_type = request->order_type;
  order.lmt_price = request->lmt_price_text.empty() ? "0.0" : request->lmt_price_text;
  order.aux_price = request->aux_price_text.empty() ? "0.0" : request->aux_price_text;
  order.tif = request->tif.empty() ? "DAY" : request->tif;
  order.oca_group = request->oca_group;
  order.account = account;
  order.open_close = request->open_close;
  order.order_ref = request->order_ref;
  order.outside_rth = request->outside_rth;
  order.hidden = request->hidden;
  // A new order starts as PendingSubmit with everything remaining. Nothing is sent for it unless
  // the scenario has place steps.
  order.status = "PendingSubmit";
  order.remaining = order.total_quantity;
  m_orders.push_back(std::move(order));
  if (!m_scenario.place.steps.empty()) {
    place_step(client_id, order_id, 0);
  }
}

// Runs the scenario's place steps in order, each one after its own delay, and schedules the next
// step only after this one has run, so the delays add up. Example: steps after 100 ms and 200 ms
// run 100 ms and 300 ms after placement. A cancelled, pending-cancel or final order stops the
// chain, and this is checked both here and when the step runs.
void Broker::place_step(int client_id, int order_id, std::size_t step_index) {
  OrderRecord* order = find_order(client_id, order_id);
  if (!order || is_final(order->status) || order->status == "PendingCancel") {
    return;  // cancelled (or being cancelled) before this step
  }
  const std::vector<PlaceStep>& steps = m_scenario.place.steps;
  const PlaceStep& step = steps[step_index];
  auto run = [client_id, order_id, step_index](Broker& broker) {
    OrderRecord* target = broker.find_order(client_id, order_id);
    if (!target || is_final(target->status) || target->status == "PendingCancel") {
      return;
    }
    // The step is read again from the scenario by index, since the callback holds only ids and the
    // index.
    const PlaceStep& current = broker.m_scenario.place.steps[step_index];
    if (current.status == "Filled") {
      broker.fill(*target, current.fill_price);
    } else {
      target->status = current.status;
      broker.deliver(*target);
    }
    if (step_index + 1 < broker.m_scenario.place.steps.size()) {
      broker.place_step(client_id, order_id, step_index + 1);
    }
  };
  if (step.after.count() == 0) {
    run(*this);
  } else {
    later(step.after, run);
  }
}

// The price is the step's price, else the limit price, else "100" when that is not a positive
// number; a market order's "0.0" fills at 100. The fill takes everything still remaining. Entitled
// sessions get the execution, then the openOrder and status, then the commission report.
void Broker::fill(OrderRecord& order, const std::optional<std::string>& price) {
  std::string fill_price = price.value_or(order.lmt_price);
  if (!decimal(fill_price) || *decimal(fill_price) <= 0) {
    fill_price = "100";
  }
  const std::string shares = order.remaining;
  order.status = "Filled";
  order.filled = order.total_quantity;
  order.remaining = "0";
  order.avg_fill_price = fill_price;
  order.last_fill_price = fill_price;
  Execution execution;
  // Example: the third execution of an order with perm id 10 gets "00000003.0000000a.01.01". The
  // counter keeps its low 16 bits and the perm id its low 32.
  execution.exec_id = fmt::format("0000{:04x}.{:08x}.01.01", ++m_executions & 0xFFFF,
                                  static_cast<std::uint64_t>(order.perm_id) & 0xFFFFFFFF);
  execution.time = local_time_text("%Y%m%d  %H:%M:%S");
  execution.exchange =
      order.contract.primary_exchange.empty() ? "ISLAND" : order.contract.primary_exchange;
  execution.shares = shares;
  execution.price = fill_price;
  execution.cum_qty = order.total_quantity;
  execution.avg_price = fill_price;
  for (auto& [id, connection] : m_connections) {
    if (!connection.closing && entitled(connection, order)) {
      send(connection, execution_data_message(order, execution));
    }
  }
  deliver(order);
  for (auto& [id, connection] : m_connections) {
    if (!connection.closing && entitled(connection, order)) {
      send(connection, commission_report_message(execution.exec_id, m_scenario.place.commission,
                                                 order.contract.currency));
    }
  }
}

// A silent cancel sends nothing and changes nothing. An unknown order gets 10147; a final or
// already pending-cancel order gets 10148. Otherwise the order may first show PendingCancel, as
// the scenario asks, and is then cancelled either at once or after the scenario's delay.
void Broker::cancel_order(Connection& connection, const Fields& fields) {
  if (m_scenario.cancel.silent) {
    return;  // logged, and never answered
  }
  // Field 2 is the order id, because field 1 holds the version that check_shape has already
  // verified.
  const int order_id = int_field(fields, 2);
  const int client_id = *connection.client_id;
  OrderRecord* order = find_order(client_id, order_id);
  if (!order) {
    send(connection,
         error_message(
             m_scenario.server_version, order_id, 10147,
             fmt::format("OrderId {} that needs to be cancelled is not found.", order_id)));
    return;
  }
  if (is_final(order->status) || order->status == "PendingCancel") {
    send(connection,
         error_message(m_scenario.server_version, order_id, 10148,
                       fmt::format("OrderId {} that needs to be cancelled cannot be cancelled, "
                                   "state: {}.",
                                   order_id, order->status)));
    return;
  }
  if (m_scenario.cancel.pending_cancel) {
    order->status = "PendingCancel";
    deliver(*order, true);
  }
  if (m_scenario.cancel.after.count() == 0) {
    finish_cancel(client_id, order_id);
  } else {
    later(m_scenario.cancel.after,
          [client_id, order_id](Broker& broker) { broker.finish_cancel(client_id, order_id); });
  }
}

// Returns early if the order filled or was cancelled in the meantime. Otherwise entitled sessions
// get a status-only update and then error 202.
void Broker::finish_cancel(int client_id, int order_id) {
  OrderRecord* order = find_order(client_id, order_id);
  if (!order || is_final(order->status)) {
    return;
  }
  order->status = "Cancelled";
  deliver(*order, true);
  deliver_error(*order, 202, "Order Canceled - reason:");
}

// Field 2 exists because check_shape requires 3 fields. An empty pattern matches nothing. A symbol
// matches when its symbol, its description or any of its keywords starts with the pattern,
// compared without regard to case.
void Broker::req_matching_symbols(Connection& connection, const Fields& fields) {
  const int req_id = int_field(fields, 1);
  const std::string& pattern = fields[2];
  std::vector<const SymbolRecord*> matches;
  for (const SymbolRecord& symbol : m_scenario.symbols) {
    // Checked before each test, so at most k_max_symbol_samples symbols are ever sent.
    if (matches.size() == k_max_symbol_samples) {
      break;
    }
    const bool keyword =
        std::any_of(symbol.keywords.begin(), symbol.keywords.end(),
                    [&](const std::string& word) { return istarts_with(word, pattern); });
    if (!pattern.empty() && (istarts_with(symbol.symbol, pattern) ||
                             istarts_with(symbol.description, pattern) || keyword)) {
      matches.push_back(&symbol);
    }
  }
  send(connection, symbol_samples_message(m_scenario.server_version, req_id, matches));
}

void Broker::req_contract_details(Connection& connection, const Fields& fields) {
  // Reads every field in wire order, so the field names only label errors. A missing or extra
  // field fails the reader, and the request is rejected with 320 before any matching.
  FieldReader in(fields);
  (void)in.text("message id");
  (void)in.text("version");
  const int req_id = static_cast<int>(in.integer("reqId"));
  ContractRecord query;
  query.con_id = in.integer("conId");
  query.symbol = in.text("symbol");
  query.sec_type = in.text("secType");
  query.last_trade_date = in.text("lastTradeDateOrContractMonth");
  (void)in.number("strike");
  query.right = in.text("right");
  query.multiplier = in.text("multiplier");
  query.exchange = in.text("exchange");
  query.primary_exchange = in.text("primaryExchange");
  query.currency = in.text("currency");
  query.local_symbol = in.text("localSymbol");
  query.trading_class = in.text("tradingClass");
  (void)in.boolean("includeExpired");
  (void)in.text("secIdType");
  (void)in.text("secId");
  if (m_scenario.server_version >= gate::BOND_ISSUERID) {
    (void)in.text("issuerId");
  }
  in.expect_end();
  if (in.failed()) {
    reject(connection, req_id, fmt::format("reqContractDetails: {}", *in.error()));
    return;
  }
  bool found = false;
  for (const ContractDetailsRecord& details : m_scenario.contracts) {
    const ContractRecord& c = details.contract;
    bool match = false;
    // A nonzero con_id decides alone. Otherwise the symbol must match (any case), and secType,
    // currency and primary exchange must also match when they are given.
    if (query.con_id != 0) {
      match = c.con_id == query.con_id;
    } else {
      match = !query.symbol.empty() && iequals(c.symbol, query.symbol) &&
              (query.sec_type.empty() || query.sec_type == c.sec_type) &&
              (query.currency.empty() || query.currency == c.currency) &&
              (query.primary_exchange.empty() || query.primary_exchange == c.primary_exchange);
    }
    // SMART asks for every listing; a named exchange for that listing only.
    if (match && !query.exchange.empty() && query.exchange != "SMART") {
      match = query.exchange == c.exchange;
    }
    if (match) {
      found = true;
      send(connection, contract_data_message(m_scenario.server_version, req_id, details));
    }
  }
  // With no match only error 200 is sent, without the end message; with matches, every one is sent
  // and then the end.
  if (!found) {
    send(connection,
         error_message(m_scenario.server_version, req_id, k_error_no_security, k_text_no_security));
    return;
  }
  send(connection, contract_data_end_message(req_id));
}

}  // namespace quorvex::twssim
