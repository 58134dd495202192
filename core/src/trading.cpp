/*
 * Checks and describes order requests, plans position closes, and follows the broker's event
 * stream to decide what became of an order, a cancel, a quote request or a short locate.
 * OutcomeTracker holds the shared flow. Order and notice events that arrive before the submission
 * is known are buffered in m_early. sent() stores the ids and calls start_looking(), which replays
 * the buffer through look_at(); later events go through observe(). decide() keeps only the first
 * verdict. QuoteBoard merges partial price updates per symbol, and LocateTracker buffers and
 * matches locate updates the same way.
 */
#include "quorvex/trading.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "quorvex/text.hpp"

namespace quorvex {

namespace {

// Events kept before the submission's ids are known: more than a send takes, fewer than would
// matter for memory.
constexpr std::size_t k_early_events = 256;

// The comparison ignores case through full Unicode upper-casing, so "aapl" matches "AAPL". Both
// strings are upper-cased on every call.
bool same_symbol(std::string_view a, std::string_view b) { return to_upper(a) == to_upper(b); }

// Both spellings of the cancelled status are accepted.
bool is_cancelled(std::string_view status) { return status == "CANCELED" || status == "CANCELLED"; }

// Ended without the order working on: cancelled, expired, rejected.
bool ended_unfilled(std::string_view status) {
  return is_cancelled(status) || status == "EXPIRED" || status == "REJECTED";
}

// An empty account id on either side matches any account, so events that carry no account id are
// still looked at.
bool same_account(std::string_view wanted, std::string_view given) {
  return wanted.empty() || given.empty() || wanted == given;
}

template <typename Event>
void keep_early(std::vector<Event>& early, Event event) {
  // Once 256 events are held, the oldest is dropped, so the buffer keeps the latest ones.
  if (early.size() == k_early_events) {
    early.erase(early.begin());
  }
  early.push_back(std::move(event));
}

// Only these three event kinds can bear on an order or cancel outcome; every other kind is not
// buffered.
bool kept_for_orders(const BrokerEvent& event) {
  return std::holds_alternative<OrdersEvent>(event) ||
         std::holds_alternative<PositionsEvent>(event) ||
         std::holds_alternative<OrderNoticeEvent>(event);
}

// For example, text "Order rejected" with code 5 gives "Order rejected (code 5)".
std::string notice_reason(const OrderNoticeEvent& notice) {
  return fmt::format("{} (code {})", notice.text, notice.code);
}

}  // namespace

// Returns the first problem found, or nullopt when the request passes. The checks run in order:
// symbol, quantity, side, type and limit price, then time in force. NaN and infinities fail the
// isfinite checks. Every word comparison is exact and case-sensitive, so "buy" or "market" is
// refused.
std::optional<std::string> order_request_problem(const OrderRequest& request) {
  if (request.symbol.empty()) {
    return "the symbol is empty";
  }
  if (!std::isfinite(request.quantity) || request.quantity <= 0) {
    return fmt::format("the quantity must be a number above 0, not {}", request.quantity);
  }
  if (request.side != "BUY" && request.side != "SELL") {
    return fmt::format("the side must be BUY or SELL, not {}", request.side);
  }
  if (request.order_type == "MARKET") {
    if (request.limit_price) {
      return std::string("a MARKET order has no limit price");
    }
  } else if (request.order_type == "LIMIT") {
    if (!request.limit_price) {
      return std::string("a LIMIT order needs a limit price");
    }
    if (!std::isfinite(*request.limit_price) || *request.limit_price <= 0) {
      return fmt::format("the limit price must be a number above 0, not {}", *request.limit_price);
    }
  } else {
    return fmt::format("the order type must be MARKET or LIMIT, not {}", request.order_type);
  }
  if (request.time_in_force != "DAY" && request.time_in_force != "GTC" &&
      request.time_in_force != "IOC") {
    return fmt::format("the time in force must be DAY, GTC or IOC, not {}", request.time_in_force);
  }
  return std::nullopt;
}

std::string order_words(const OrderRequest& request) {
  std::string words = fmt::format("{} {} {} {}", request.side, request.quantity, request.symbol,
                                  request.order_type);
  if (request.limit_price) {
    words += fmt::format(" {}", *request.limit_price);
  }
  words += " " + request.time_in_force;
  return words;
}

// The code is added in parentheses only when it is present, non-empty and different from the id.
// For example, id "U1" with code "DU1" gives "U1 (DU1)", while code "U1" gives just "U1".
std::string account_words(const Account& account) {
  if (!account.account_code || account.account_code->empty() ||
      *account.account_code == account.id) {
    return account.id;
  }
  return fmt::format("{} ({})", account.id, *account.account_code);
}

// Only paper_money equal to true makes an account not live; any other value counts as live.
bool is_live(const Account& account) { return account.paper_money != true; }

// Unknown, and any value outside the listed cases, falls through to "unknown".
std::string_view outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::Accepted:
      return "accepted";
    case Outcome::Rejected:
      return "rejected";
    case Outcome::Unknown:
      break;
  }
  return "unknown";
}

// --- OutcomeTracker

bool OutcomeTracker::observe(const BrokerEvent& event) {
  // Once decided, every further event reports done without being looked at.
  if (m_outcome) {
    return true;
  }
  // Before start_looking(), the ids are not known, so relevant events are kept for replay instead
  // of being judged, and the tracker reports not done.
  if (!m_looking) {
    if (kept_for_orders(event)) {
      keep_early(m_early, event);
    }
    return false;
  }
  look_at(event);
  return decided();
}

OrderOutcome OutcomeTracker::outcome() const {
  if (m_outcome) {
    return *m_outcome;
  }
  // With no verdict, the outcome is Unknown but still carries the last order that matched, if any.
  return OrderOutcome{Outcome::Unknown, {}, {}, m_last_seen};
}

bool OutcomeTracker::start_looking() {
  m_looking = true;
  // std::exchange empties m_early, so the buffer is replayed only once and then released. Replay
  // stops at the first verdict.
  for (const BrokerEvent& event : std::exchange(m_early, {})) {
    if (m_outcome) {
      break;
    }
    look_at(event);
  }
  return decided();
}

// Only the first decision counts. For example, a submission the broker refused stays Rejected even
// if a later order event would have accepted it.
void OutcomeTracker::decide(Outcome outcome, std::string status, std::string reason) {
  if (!m_outcome) {
    m_outcome = OrderOutcome{outcome, std::move(status), std::move(reason), m_last_seen};
  }
}

// --- OrderTracker

OrderTracker::OrderTracker(std::string account_id, std::string symbol,
                           std::optional<std::string> position_code)
    : m_account_id(std::move(account_id)),
      m_symbol(std::move(symbol)),
      m_position_code(std::move(position_code)) {}

// A refusal is decided before the ids are stored. start_looking() then stops at once, because a
// verdict already exists.
bool OrderTracker::sent(const Submission& submission) {
  if (submission.answer == BrokerAnswer::Refused) {
    decide(Outcome::Rejected, {}, submission.text);
  }
  m_ids = submission.ids;
  return start_looking();
}

// A matching client order id is enough on its own. A matching order id or chain id also needs the
// instrument to agree, or to be absent from the order.
bool OrderTracker::matches(const Order& order) const {
  if (m_ids.client_order_id && order.client_order_id == m_ids.client_order_id) {
    return true;
  }
  // Order ids repeat across Interactive Brokers' client ids: the symbol must agree too.
  const bool same_instrument = !order.instrument || same_symbol(*order.instrument, m_symbol);
  if (m_ids.order_id && order.order_id == m_ids.order_id) {
    return same_instrument;
  }
  return m_ids.order_chain_id && order.order_chain_id == m_ids.order_chain_id && same_instrument;
}

// Every matched order is remembered as last seen, even one without a status, so outcome() can
// report it.
void OrderTracker::judge(const Order& order) {
  m_last_seen = order;
  if (!order.status || order.status->empty()) {
    return;  // not a word on its status yet
  }
  std::string status = to_upper(*order.status);
  if (status == "REJECTED") {
    decide(Outcome::Rejected, std::move(status),
           order.reject_reason.value_or("the broker rejected the order"));
  } else if (ended_unfilled(status) && order.filled_quantity.value_or(0.0) <= 0.0) {
    std::string reason = fmt::format("the order ended {} before anything was filled", status);
    decide(Outcome::Rejected, std::move(status), std::move(reason));
  } else {
    decide(Outcome::Accepted, std::move(status), {});
  }
}

void OrderTracker::look_at(const BrokerEvent& event) {
  if (const auto* orders = std::get_if<OrdersEvent>(&event)) {
    if (!same_account(m_account_id, orders->account_id)) {
      return;
    }
    // Only the first matching order in the list is judged.
    const auto found = std::find_if(orders->orders.begin(), orders->orders.end(),
                                    [this](const Order& order) { return matches(order); });
    if (found != orders->orders.end()) {
      judge(*found);
    }
  } else if (const auto* notice = std::get_if<OrderNoticeEvent>(&event)) {
    // A non-warning notice rejects only when the submission's order id is known and equal to the
    // notice's.
    if (!notice->warning && m_ids.order_id && notice->order_id == *m_ids.order_id &&
        same_account(m_account_id, notice->account_id)) {
      decide(Outcome::Rejected, {}, notice_reason(*notice));
    }
  } else if (const auto* positions = std::get_if<PositionsEvent>(&event)) {
    // Positions matter only when a position code was given. The order counts as accepted once no
    // position with that code holds a non-zero quantity; a missing quantity counts as zero.
    if (!m_position_code || !same_account(m_account_id, positions->account_id)) {
      return;
    }
    const bool still_open = std::any_of(
        positions->positions.begin(), positions->positions.end(), [this](const Position& position) {
          return position.position_key && position.position_key->position_code == m_position_code &&
                 position.quantity.value_or(0.0) != 0.0;
        });
    if (!still_open) {
      decide(Outcome::Accepted, "CLOSED", {});
    }
  }
}

// --- CancelTracker

CancelTracker::CancelTracker(std::string account_id, std::string order_id)
    : m_account_id(std::move(account_id)), m_order_id(std::move(order_id)) {}

// A refusal rejects the cancel. A taken and confirmed answer accepts it without waiting for
// events. Otherwise the verdict comes from replayed and later events.
bool CancelTracker::sent(const Submission& submission) {
  if (submission.answer == BrokerAnswer::Refused) {
    decide(Outcome::Rejected, {}, submission.text);
  } else if (submission.answer == BrokerAnswer::Taken && submission.confirmed) {
    decide(Outcome::Accepted, "CANCELLED", {});
  }
  return start_looking();
}

void CancelTracker::look_at(const BrokerEvent& event) {
  if (const auto* orders = std::get_if<OrdersEvent>(&event)) {
    if (!same_account(m_account_id, orders->account_id)) {
      return;
    }
    const auto found =
        std::find_if(orders->orders.begin(), orders->orders.end(), [this](const Order& order) {
          // The cancel's id is compared with both the chain id and the order id of each order.
          return order.order_chain_id == m_order_id || order.order_id == m_order_id;
        });
    if (found == orders->orders.end()) {
      return;
    }
    m_last_seen = *found;
    // A missing status becomes "", which neither branch below matches. The order is still kept as
    // last seen, but no verdict is made.
    std::string status = to_upper(found->status.value_or(""));
    if (is_cancelled(status)) {
      decide(Outcome::Accepted, std::move(status), {});
    } else if (status == "FILLED" || ended_unfilled(status)) {
      std::string reason = fmt::format("order {} is {}", m_order_id, status);
      decide(Outcome::Rejected, std::move(status), std::move(reason));
    }
  } else if (const auto* notice = std::get_if<OrderNoticeEvent>(&event)) {
    if (notice->warning || notice->order_id != m_order_id ||
        !same_account(m_account_id, notice->account_id)) {
      return;
    }
    // TWS's word that the order was cancelled.
    constexpr int k_order_cancelled = 202;
    // Any other non-warning notice for this order counts as the cancel failing, with the notice
    // text as the reason.
    if (notice->code == k_order_cancelled) {
      decide(Outcome::Accepted, "CANCELLED", {});
    } else {
      decide(Outcome::Rejected, {}, notice_reason(*notice));
    }
  }
}

// --- Closing a position

std::expected<ClosePlan, std::string> plan_close(const std::vector<Position>& positions,
                                                 std::string_view symbol,
                                                 std::optional<double> quantity, bool half,
                                                 std::optional<double> increment) {
  // Only positions in the symbol with a non-zero quantity count. More than one is refused, listing
  // their codes, with "?" where a code is missing.
  std::vector<const Position*> open;
  for (const Position& position : positions) {
    if (position.symbol && same_symbol(*position.symbol, symbol) &&
        position.quantity.value_or(0.0) != 0.0) {
      open.push_back(&position);
    }
  }
  if (open.empty()) {
    return std::unexpected(fmt::format("there is no open position in {}", symbol));
  }
  if (open.size() > 1) {
    std::string codes;
    for (const Position* position : open) {
      codes += codes.empty() ? "" : ", ";
      codes += position->position_key && position->position_key->position_code
                   ? *position->position_key->position_code
                   : "?";
    }
    return std::unexpected(
        fmt::format("there are {} open positions in {} ({}); close them in the broker's platform",
                    open.size(), symbol, codes));
  }
  const Position& position = *open.front();
  // The quantity is present, because the filter above required it to be non-zero. Its sign picks
  // the closing side: +100 sells 100, and -100 buys 100.
  const double signed_quantity = *position.quantity;
  ClosePlan plan;
  plan.symbol = *position.symbol;
  plan.side = signed_quantity > 0 ? "SELL" : "BUY";
  plan.held = std::fabs(signed_quantity);
  if (position.position_key) {
    plan.position_code = position.position_key->position_code.value_or("");
    plan.instrument_id = position.position_key->instrument_id;
  }
  // An explicit quantity larger than the holding is refused. One equal to the holding marks the
  // plan as whole.
  if (quantity) {
    if (*quantity > plan.held) {
      return std::unexpected(
          fmt::format("the position in {} holds {}: closing {} would open one the other way",
                      plan.symbol, plan.held, *quantity));
    }
    plan.quantity = *quantity;
    plan.whole = *quantity == plan.held;
    return plan;
  }
  if (half) {
    // A missing or non-positive increment falls back to steps of 1.
    const double step = increment && *increment > 0 ? *increment : 1.0;
    // A tiny allowance keeps 0.3 / 0.1 from counting as 2.9999999999999996 steps.
    const double steps = std::floor(plan.held / 2 / step + 1e-9);
    // Rounded to nine decimals, so that 3 steps of 0.1 read 0.3, as the user would write it.
    plan.quantity = std::round(steps * step * 1e9) / 1e9;
    if (plan.quantity <= 0) {
      return std::unexpected(
          fmt::format("half of the position in {} ({}) rounds down to 0 in steps of {}",
                      plan.symbol, plan.held, step));
    }
    return plan;
  }
  // With neither a quantity nor half, the whole holding is closed.
  plan.quantity = plan.held;
  plan.whole = true;
  return plan;
}

std::optional<double> quantity_increment(const std::vector<Instrument>& instruments,
                                         std::string_view symbol) {
  // The first instrument whose symbol matches decides the result; its increment may itself be
  // empty.
  for (const Instrument& instrument : instruments) {
    if (instrument.symbol && same_symbol(*instrument.symbol, symbol)) {
      return instrument.quantity_increment;
    }
  }
  return std::nullopt;
}

// --- QuoteBoard

QuoteBoard::QuoteBoard(std::vector<std::string> symbols) {
  // There is one row per symbol, in the order given, with no quote yet. Duplicate symbols get
  // separate rows, and each one is updated.
  for (std::string& symbol : symbols) {
    m_rows.push_back(Row{std::move(symbol), std::nullopt});
  }
}

// Returns true when at least one row took the price update.
bool QuoteBoard::observe(const BrokerEvent& event) {
  const auto* update = std::get_if<PriceUpdateEvent>(&event);
  if (update == nullptr) {
    return false;
  }
  const PriceQuote& quote = update->quote;
  bool changed = false;
  for (Row& row : m_rows) {
    if (!same_symbol(row.symbol, quote.symbol)) {
      continue;
    }
    if (!row.quote) {
      row.quote.emplace().symbol = quote.symbol;
    }
    PriceQuote& kept = *row.quote;
    // Only the fields present in the update overwrite the kept ones. A bid-only update keeps the
    // previous ask and last.
    for (auto [value, into] : {std::pair{&quote.bid, &kept.bid}, std::pair{&quote.ask, &kept.ask},
                               std::pair{&quote.last, &kept.last}}) {
      if (*value) {
        *into = *value;
      }
    }
    if (quote.timestamp) {
      kept.timestamp = quote.timestamp;
    }
    // Once any update for the row is delayed, the row stays delayed.
    kept.delayed = kept.delayed || quote.delayed;
    changed = true;
  }
  return changed;
}

bool QuoteBoard::all_heard() const {
  return std::all_of(m_rows.begin(), m_rows.end(), [](const Row& row) { return row.quote; });
}

bool QuoteBoard::all_complete() const {
  return std::all_of(m_rows.begin(), m_rows.end(), [](const Row& row) {
    return row.quote && row.quote->bid && row.quote->ask && row.quote->last && row.quote->timestamp;
  });
}

// --- Short locates

bool is_final_locate_status(ShortLocateStatus status) {
  // Accepted, Declined, Expired and Failed are final; any other status is still in progress.
  return status == ShortLocateStatus::Accepted || status == ShortLocateStatus::Declined ||
         status == ShortLocateStatus::Expired || status == ShortLocateStatus::Failed;
}

// known_ids lists requests that existed before sending, so that one with the same symbol and
// quantity is not taken for the new request.
LocateTracker::LocateTracker(std::string symbol, std::int64_t quantity,
                             std::vector<std::string> known_ids)
    : m_symbol(std::move(symbol)), m_quantity(quantity), m_known_ids(std::move(known_ids)) {}

// Buffered updates are replayed in arrival order; each one can replace the matched request.
void LocateTracker::sent(const LocateSubmission& submission) {
  m_sent = true;
  m_id = submission.request_id;
  for (const ShortLocateRequest& request : std::exchange(m_early, {})) {
    look_at(request);
  }
}

bool LocateTracker::observe(const BrokerEvent& event) {
  const auto* update = std::get_if<ShortLocateUpdateEvent>(&event);
  if (update == nullptr) {
    return false;
  }
  if (!m_sent) {
    keep_early(m_early, update->request);
    return false;
  }
  const std::optional<ShortLocateRequest> before = m_request;
  look_at(update->request);
  // Returns true only when the matched request differs from what was held before this update.
  return m_request != before;
}

// Matching goes by priority. Once a request is held, its id decides. Before that, the submitted
// request id decides. Without either, a new id with the same symbol and quantity matches.
void LocateTracker::look_at(const ShortLocateRequest& request) {
  bool ours = false;
  if (m_request) {
    ours = request.id == m_request->id;
  } else if (m_id) {
    ours = request.id == *m_id;
  } else {
    ours = same_symbol(request.symbol, m_symbol) && request.quantity == m_quantity &&
           std::find(m_known_ids.begin(), m_known_ids.end(), request.id) == m_known_ids.end();
  }
  if (ours) {
    m_request = request;
  }
}

}  // namespace quorvex
