#pragma once

// The broker-neutral trading layer that front ends share: the checks of an order request, the
// words that describe what will be sent, how a position is closed, and trackers that follow a
// request until the broker's first word on it. A tracker is fed by its owner (the command line's
// loop, a view's loop) with the session's events; it keeps no clock: the owner decides when the
// wait is over and then asks for the outcome at the deadline. Nothing here sends anything.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvex/broker.hpp"
#include "quorvex/event.hpp"
#include "quorvex/records.hpp"

namespace quorvex {

// What is wrong with the request, in words for the user ("quantity must be a number above 0, not
// -5"); nullopt when it may be sent. The symbol must not be empty; the quantity must be finite and
// above 0; the side BUY or SELL; the type MARKET (without a price) or LIMIT (with a finite price
// above 0); the time in force DAY, GTC or IOC.
std::optional<std::string> order_request_problem(const OrderRequest& request);

// "BUY 10 AAPL MARKET DAY", "SELL 2.5 MSFT LIMIT 415.3 GTC": every number exactly as it will be
// sent (shortest round-trip form).
std::string order_words(const OrderRequest& request);

// "10001 (PAPER-10001)"; the id alone when the code is unknown or the same.
std::string account_words(const Account& account);

// Whether the account may cost real money: not known to be a paper account.
bool is_live(const Account& account);

// The verdict on a request that went out.
enum class Outcome {
  Accepted,  // the broker took it (an order working or filled, a cancel done, a locate taken)
  Rejected,  // the broker said no, with its reason
  Unknown,   // no word within the wait: it may or may not have happened
};

// "accepted", "rejected", "unknown".
std::string_view outcome_name(Outcome outcome);

struct OrderOutcome {
  Outcome outcome = Outcome::Unknown;
  std::string status;  // the status the order reached ("WORKING", "FILLED", "CLOSED"), if any
  std::string reason;  // Rejected: the broker's reason
  std::optional<Order> order;  // the order as the broker last described it, when it did
};

// What the order and cancel trackers share: the events kept until the answer to the request is
// known (so that an owner may feed events while another thread sends), and the outcome once
// decided.
class OutcomeTracker {
 public:
  virtual ~OutcomeTracker() = default;

  // Returns whether the outcome is decided (now or before).
  bool observe(const BrokerEvent& event);

  bool decided() const { return m_outcome.has_value(); }
  // The decided outcome, or Unknown (with the order as last seen, if it was) when undecided.
  OrderOutcome outcome() const;

 protected:
  OutcomeTracker() = default;
  OutcomeTracker(const OutcomeTracker&) = default;
  OutcomeTracker& operator=(const OutcomeTracker&) = default;

  // From now on events are looked at, the ones kept so far first. Returns decided().
  bool start_looking();
  void decide(Outcome outcome, std::string status, std::string reason);
  virtual void look_at(const BrokerEvent& event) = 0;

  std::optional<Order> m_last_seen;

 private:
  bool m_looking = false;
  std::vector<BrokerEvent> m_early;
  std::optional<OrderOutcome> m_outcome;
};

// Follows one order from its entry to the broker's first word on it. The order is found in
// ORDERS events of its account by the ids of the submission (order id, order chain id, client
// order id); order ids alone are also checked against the symbol, since Interactive Brokers
// repeats them across client ids. Its first status decides: a working, pending, partly filled
// or filled order is accepted; REJECTED is rejected with the order's reason; an order that ended
// (cancelled, expired) before anything filled is rejected too. An ORDER_NOTICE for it that is not
// a warning rejects it with the broker's words.
//
// With a position code, the tracker follows the close of that whole position instead: a POSITIONS
// event of the account without that position accepts it as CLOSED, unless an order found by the
// ids has spoken first.
class OrderTracker final : public OutcomeTracker {
 public:
  OrderTracker(std::string account_id, std::string symbol,
               std::optional<std::string> position_code = std::nullopt);

  // The submission's answer: Refused decides (rejected), None decides nothing (only events can
  // tell now), Taken gives the ids to look for. Returns whether the outcome is decided.
  bool sent(const Submission& submission);

 private:
  void look_at(const BrokerEvent& event) override;
  bool matches(const Order& order) const;
  void judge(const Order& order);

  std::string m_account_id;
  std::string m_symbol;
  std::optional<std::string> m_position_code;
  OrderIds m_ids;
};

// Follows the cancel of one order: confirmed when the broker says so on the request itself or
// when an ORDERS event shows the order CANCELED (or CANCELLED); refused when the broker says no,
// or when the order is seen ending otherwise (filled, rejected, expired) or an ORDER_NOTICE about
// it that is not a warning arrives (TWS's 202 "Order Canceled" confirms). The order is the one
// whose order id or order chain id is the one the cancel named.
class CancelTracker final : public OutcomeTracker {
 public:
  CancelTracker(std::string account_id, std::string order_id);

  bool sent(const Submission& submission);

 private:
  void look_at(const BrokerEvent& event) override;

  std::string m_account_id;
  std::string m_order_id;
};

// The one open position in `symbol` among `positions` (ASCII letter case ignored; positions of
// quantity 0 do not count) and how to close it: whole when neither `quantity` nor `half` is
// given; else that quantity (no more than the position holds) or half of it, rounded toward zero
// to `increment` (whole units when it is unknown or not above 0). The reason in words when it
// cannot be done: no such position, several, a quantity beyond it, a half that rounds to 0.
std::expected<ClosePlan, std::string> plan_close(const std::vector<Position>& positions,
                                                 std::string_view symbol,
                                                 std::optional<double> quantity, bool half,
                                                 std::optional<double> increment);

// The quantity increment of the instrument with this symbol among `instruments`, if known.
std::optional<double> quantity_increment(const std::vector<Instrument>& instruments,
                                         std::string_view symbol);

// The first quote of each symbol asked for, merged from the PRICE_UPDATE events that follow (a
// trade brings the last price to an earlier bid and ask), symbols compared without regard to ASCII
// letter case. A symbol is complete once it has a bid, an ask, a last price and a time.
class QuoteBoard {
 public:
  explicit QuoteBoard(std::vector<std::string> symbols);

  // Returns whether the event changed a quote of the board.
  bool observe(const BrokerEvent& event);

  // Every symbol has had some quote; every one is complete.
  bool all_heard() const;
  bool all_complete() const;

  struct Row {
    std::string symbol;               // as asked for
    std::optional<PriceQuote> quote;  // nullopt: nothing heard
  };
  const std::vector<Row>& rows() const { return m_rows; }

 private:
  std::vector<Row> m_rows;
};

// Whether a short-locate status is one the platform does not move on from by itself.
bool is_final_locate_status(ShortLocateStatus status);

// Follows one short-locate request: it is the update whose id the submission gave, else the first
// new request (an id the login did not know) for the same symbol and quantity.
class LocateTracker {
 public:
  LocateTracker(std::string symbol, std::int64_t quantity, std::vector<std::string> known_ids);

  void sent(const LocateSubmission& submission);
  // Returns whether the event changed the request.
  bool observe(const BrokerEvent& event);

  // The request as last reported, once there is one.
  const std::optional<ShortLocateRequest>& request() const { return m_request; }

 private:
  void look_at(const ShortLocateRequest& request);

  std::string m_symbol;
  std::int64_t m_quantity;
  std::vector<std::string> m_known_ids;
  bool m_sent = false;
  std::optional<std::string> m_id;
  std::vector<ShortLocateRequest> m_early;
  std::optional<ShortLocateRequest> m_request;
};

}  // namespace quorvex
