// IbkrHandle's operations on orders and instruments: placing and cancelling stock orders, symbol
// search and contract details. Each blocks the caller's thread until TWS has answered as far as
// the operation waits; every failure is the configuration kind of error.

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "ibkr/conversions.hpp"
#include "ibkr/handle.hpp"
#include "ibkr/tws_errors.hpp"
#include "tws/client.hpp"

namespace quorvex::ibkr {

namespace {

// A signed 32-bit decimal: an optional sign and at least one digit, nothing else.
std::optional<int> parse_order_id(std::string_view text) {
  // Reads the sign first, so "+" or "-" on its own and the empty string both reach the check below
  // and give nullopt.
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
    // The bound is one past INT_MAX so that "-2147483648" survives the loop and becomes INT_MIN
    // after negation, while "2147483648" is refused by the range check further down. Stopping as
    // soon as the bound is passed also keeps the 64-bit accumulator from overflowing on long digit
    // strings.
    if (value > static_cast<std::int64_t>(INT_MAX) + 1) {
      return std::nullopt;
    }
  }
  value = negative ? -value : value;
  if (value > INT_MAX || value < INT_MIN) {
    return std::nullopt;
  }
  return static_cast<int>(value);
}

bool is_cancelled_status(std::string_view status) {
  return status == "Cancelled" || status == "ApiCancelled";
}

// TWS's notice that the order was cancelled.
constexpr int k_code_order_cancelled = 202;

// What TWS said to a cancel, up to the end of its answers or the deadline.
struct CancelAnswers {
  enum class Kind {
    Cancelled,  // a Cancelled or ApiCancelled status, or 202
    Refused,    // an error about the order that is not a warning (`notice`)
    Final,      // a final status other than cancelled (`status`): filled or inactive
    Ended,      // the answers ended with none of the above
    Failed,     // the answers ended with an error (`error`)
    NoAnswer,   // nothing decisive before the deadline, or TWS's silence (`error`)
  };
  Kind kind = Kind::Ended;
  std::optional<tws::Notice> notice;
  std::string status;
  std::optional<tws::Error> error;
};

// Reads the answers; each may take the connection's answer time limit, and all of them together
// no longer than `deadline` when there is one.
CancelAnswers read_cancel_answers(tws::Subscription<tws::CancelOrderUpdate>& answers,
                                  std::chrono::milliseconds answer_timeout,
                                  std::optional<std::chrono::steady_clock::time_point> deadline) {
  // Fields fill in as answers arrive: a non-cancelled status or a non-warning notice is kept (the
  // latest wins), and the kind is decided when the loop stops.
  CancelAnswers read;
  for (;;) {
    std::chrono::milliseconds timeout = answer_timeout;
    if (deadline) {
      // ceil turns 0.4 ms left into 1 ms rather than 0; the clamp gives 0 once the deadline has
      // passed and never more than the per-answer limit. With a 30000 ms limit and 1200 ms left,
      // the wait is 1200 ms.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      timeout = std::clamp(left, std::chrono::milliseconds(0), answer_timeout);
    }
    auto next = answers.next_within(timeout);
    // A failed wait means no decisive answer in time, so whatever status or notice was kept is
    // dropped in favour of NoAnswer and the wait's error.
    if (!next) {
      read.kind = CancelAnswers::Kind::NoAnswer;
      read.error = std::move(next.error());
      return read;
    }
    std::optional<tws::CancelOrderUpdate>& answer = *next;
    // An empty item means the stream has ended; the kind is then chosen from what was kept.
    if (!answer) {
      break;
    }
    if (const auto* status = std::get_if<tws::OrderStatus>(&*answer)) {
      if (is_cancelled_status(status->status)) {
        read.kind = CancelAnswers::Kind::Cancelled;
        return read;
      }
      read.status = status->status;
      // A status that is not a cancel is not decisive by itself; it only decides the outcome if
      // the answers end after it.
      continue;
    }
    const auto& notice = std::get<tws::Notice>(*answer);
    if (notice.code == k_code_order_cancelled) {
      read.kind = CancelAnswers::Kind::Cancelled;
      return read;
    }
    // Warnings are skipped so they can neither turn the outcome into Refused nor replace an
    // earlier real error.
    if (!tws::is_warning_code(notice.code)) {
      read.notice = notice;
    }
  }
  // The library ends the answers after a final status or an error about the order.
  if (auto ended = answers.error()) {
    read.kind = CancelAnswers::Kind::Failed;
    read.error = std::move(*ended);
  } else if (read.notice) {
    read.kind = CancelAnswers::Kind::Refused;
  } else if (!read.status.empty()) {
    read.kind = CancelAnswers::Kind::Final;  // filled or rejected before the cancel took effect
  }
  return read;
}

// Gives the form "TWS error 201: text", which is shared by the refusal messages of both cancel
// paths.
std::string tws_words(const tws::Notice& notice) {
  return fmt::format("TWS error {}: {}", notice.code, notice.text);
}

}  // namespace

// Checks run in a fixed order: order type, then limit price, then the tradable account. A
// malformed request therefore fails before the account lookup runs.
Result<IbkrHandle::PreparedOrder> IbkrHandle::prepare_order(const OrderRequest& request) const {
  PreparedOrder prepared;
  prepared.contract = tws::stock_contract(request.symbol);
  // Every side string other than exactly "BUY" becomes SELL.
  const std::string action = request.side == "BUY" ? "BUY" : "SELL";
  if (request.order_type == "MARKET") {
    prepared.order = tws::market_order(action, request.quantity);
  } else if (request.order_type == "LIMIT") {
    if (!request.limit_price) {
      return std::unexpected(Error::config("Limit price required for LIMIT orders"));
    }
    prepared.order = tws::limit_order(action, request.quantity, *request.limit_price);
  } else {
    return std::unexpected(
        Error::config(fmt::format("Unsupported order type: {}", request.order_type)));
  }
  // A time in force other than "GTC" or "IOC" is sent as "DAY", including an empty one.
  prepared.order.tif = request.time_in_force == "GTC" || request.time_in_force == "IOC"
                           ? request.time_in_force
                           : "DAY";
  auto account = tradable_account();
  if (!account) {
    return std::unexpected(std::move(account.error()));
  }
  prepared.order.account = std::move(*account);
  return prepared;
}

Result<int> IbkrHandle::send_order(const OrderRequest& request) {
  // The request is prepared before a connection is fetched, so an invalid request fails without
  // touching the connection.
  auto prepared = prepare_order(request);
  if (!prepared) {
    return std::unexpected(std::move(prepared.error()));
  }
  auto connection = client();
  if (!connection) {
    return std::unexpected(std::move(connection.error()));
  }
  // The id is taken from the connection right before placing, and the same value is returned to
  // the caller as the order's id.
  const int order_id = (*connection)->next_order_id();
  if (auto sent = (*connection)->place_order(order_id, prepared->contract, prepared->order);
      !sent) {
    return std::unexpected(from_tws(sent.error(), "Failed to place order"));
  }
  return order_id;
}

Result<std::string> IbkrHandle::place_order(const std::string& symbol, const std::string& side,
                                            double quantity, const std::string& order_type,
                                            std::optional<double> limit_price,
                                            const std::string& time_in_force,
                                            const std::optional<std::string>& position_effect,
                                            const std::optional<std::string>& instrument_id) {
  auto order_id = send_order(OrderRequest{symbol, side, quantity, order_type, limit_price,
                                          time_in_force, position_effect, instrument_id});
  if (!order_id) {
    return std::unexpected(std::move(order_id.error()));
  }
  // For example, an order placed with id 17 gives "Order 17 submitted".
  return fmt::format("Order {} submitted", *order_id);
}

Result<Preview> IbkrHandle::preview_order(const OrderRequest& request) {
  auto prepared = prepare_order(request);
  if (!prepared) {
    return std::unexpected(std::move(prepared.error()));
  }
  const tws::Contract& contract = prepared->contract;
  const tws::NewOrder& order = prepared->order;
  // Builds the placeOrder text locally without any connection: action, quantity and symbol, then
  // the contract's security type, exchange and currency in parentheses, then the order type. The
  // limit price is added only when set, followed by time in force and account.
  std::string wire = fmt::format("placeOrder {} {} {} ({} {} {}) {}", order.action,
                                 order.total_quantity, contract.symbol, contract.sec_type,
                                 contract.exchange, contract.currency, order.order_type);
  if (order.lmt_price) {
    wire += fmt::format(" {}", *order.lmt_price);
  }
  wire += fmt::format(" {} account {}", order.tif, order.account);
  return Preview{order.account, std::move(wire),
                 "the order id is the connection's next one when the order is sent"};
}

Result<Submission> IbkrHandle::submit_order(const OrderRequest& request) {
  auto order_id = send_order(request);
  if (!order_id) {
    return std::unexpected(std::move(order_id.error()));
  }
  const std::string id = std::to_string(*order_id);
  // Both id fields carry the same connection order id.
  return Submission{BrokerAnswer::Taken, OrderIds{id, id, std::nullopt},
                    fmt::format("Order {} submitted", id), false};
}

Result<Preview> IbkrHandle::preview_close(const ClosePlan& plan) {
  // A close goes through the same preparation as any order, so it has the same validation and
  // account check.
  return preview_order(closing_order(plan));
}

Result<Submission> IbkrHandle::submit_close(const ClosePlan& plan) {
  return submit_order(closing_order(plan));
}

// The out parameters hand the parsed id and the connection's answer limit back to the caller. The
// id is set as soon as parsing succeeds, even if a later step then fails.
Result<tws::Subscription<tws::CancelOrderUpdate>> IbkrHandle::send_cancel(
    const std::string& order_id, int& id, std::chrono::milliseconds& answer_timeout) {
  const std::optional<int> parsed = parse_order_id(order_id);
  if (!parsed) {
    return std::unexpected(Error::config(fmt::format("Invalid order ID: {}", order_id)));
  }
  id = *parsed;
  // The account is only checked here, not used: a cancel without a tradable account fails before
  // anything is sent.
  if (auto account = tradable_account(); !account) {
    return std::unexpected(std::move(account.error()));
  }
  auto connection = client();
  if (!connection) {
    return std::unexpected(std::move(connection.error()));
  }
  answer_timeout = (*connection)->answer_timeout();
  auto answers = (*connection)->cancel_order(id);
  if (!answers) {
    return std::unexpected(from_tws(answers.error(), "Failed to cancel order"));
  }
  return std::move(*answers);
}

Result<std::string> IbkrHandle::cancel_order(const std::string& /*account_id*/,
                                             const std::string& order_id) {
  int id = 0;
  std::chrono::milliseconds answer_timeout{};
  // Once this succeeds the cancel has been sent, so every later failure is about the answer and
  // not about sending.
  auto answers = send_cancel(order_id, id, answer_timeout);
  if (!answers) {
    return std::unexpected(std::move(answers.error()));
  }
  // There is no deadline here, so each answer may take the full answer limit and the total wait
  // has no bound.
  const CancelAnswers read = read_cancel_answers(*answers, answer_timeout, std::nullopt);
  switch (read.kind) {
    case CancelAnswers::Kind::NoAnswer:
      // The cancel went out: TWS may yet carry it out.
      return std::unexpected(Error::config(
          fmt::format("{}; whether order {} was cancelled is unknown",
                      from_tws(*read.error, "Failed to cancel order").message(), id)));
    case CancelAnswers::Kind::Failed:
      return std::unexpected(from_tws(*read.error, "Failed to cancel order"));
    case CancelAnswers::Kind::Refused:
      return std::unexpected(
          Error::config(fmt::format("Failed to cancel order: {}", tws_words(*read.notice))));
    case CancelAnswers::Kind::Final:
      return std::unexpected(
          Error::config(fmt::format("Failed to cancel order: order {} is {}", id, read.status)));
    case CancelAnswers::Kind::Cancelled:
    // Answers that end without a status or error are treated as a successful cancel, the same as
    // an explicit cancel.
    case CancelAnswers::Kind::Ended:
      break;
  }
  return fmt::format("Order {} cancelled", id);
}

Result<Submission> IbkrHandle::submit_cancel(const std::string& /*account_id*/,
                                             const std::string& order_id,
                                             std::chrono::milliseconds wait) {
  int id = 0;
  std::chrono::milliseconds answer_timeout{};
  // The deadline is fixed before sending, so the time spent sending counts against the wait.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto answers = send_cancel(order_id, id, answer_timeout);
  if (!answers) {
    return std::unexpected(std::move(answers.error()));
  }
  const CancelAnswers read = read_cancel_answers(*answers, answer_timeout, deadline);
  const std::string text = std::to_string(id);
  const OrderIds ids{text, text, std::nullopt};
  switch (read.kind) {
    case CancelAnswers::Kind::Cancelled:
      return Submission{BrokerAnswer::Taken, ids, fmt::format("Order {} cancelled", id), true};
    case CancelAnswers::Kind::Refused:
      return Submission{BrokerAnswer::Refused, ids, tws_words(*read.notice), false};
    case CancelAnswers::Kind::Final:
      return Submission{BrokerAnswer::Refused, ids, fmt::format("order {} is {}", id, read.status),
                        false};
    case CancelAnswers::Kind::NoAnswer:
      // Only a Timeout gets the "within N ms" wording; any other error while waiting falls through
      // to the Failed wording. A NoAnswer result always carries the error that ended the wait.
      if (read.error && read.error->code == tws::ErrorCode::Timeout) {
        // The wait asked for ran out; TWS may still act on the cancel.
        return Submission{BrokerAnswer::None, ids,
                          fmt::format("TWS said nothing on the cancel within {} ms", wait.count()),
                          false};
      }
      [[fallthrough]];
    case CancelAnswers::Kind::Failed:
      return Submission{BrokerAnswer::None, ids,
                        from_tws(*read.error, "No answer to the cancel").message(), false};
    case CancelAnswers::Kind::Ended:
      break;
  }
  // Here the answers ended with neither a cancel, a status, a notice nor an error.
  return Submission{BrokerAnswer::None, ids, "TWS ended the cancel's answers without a word on it",
                    false};
}

Result<std::string> IbkrHandle::close_position(const std::string& /*position_code*/,
                                               const std::string& symbol) {
  // Reports a missing tradable account first; otherwise the call always fails and points to
  // close_symbol_position.
  if (auto account = tradable_account(); !account) {
    return std::unexpected(std::move(account.error()));
  }
  return std::unexpected(
      Error::config(fmt::format("Use close_symbol_position for {} instead", symbol)));
}

Result<std::vector<SymbolSuggest>> IbkrHandle::search_symbol(const std::string& query) {
  auto connection = client();
  if (!connection) {
    return std::unexpected(std::move(connection.error()));
  }
  auto matches = (*connection)->matching_symbols(query);
  if (!matches) {
    return std::unexpected(from_tws(matches.error(), "Symbol search failed"));
  }
  std::vector<SymbolSuggest> suggestions;
  suggestions.reserve(matches->size());
  // Suggestions keep TWS's order of matches.
  for (const tws::ContractDescription& description : *matches) {
    suggestions.push_back(suggestion_from_ibkr(description));
  }
  return suggestions;
}

Result<Instrument> IbkrHandle::get_instrument_info(const std::string& symbol) {
  auto connection = client();
  if (!connection) {
    return std::unexpected(std::move(connection.error()));
  }
  auto details = (*connection)->contract_details(tws::stock_contract(symbol));
  if (!details) {
    return std::unexpected(from_tws(details.error(), "Contract details failed"));
  }
  if (details->empty()) {
    return std::unexpected(Error::config(fmt::format("No contract found for {}", symbol)));
  }
  // When TWS returns several details, only the first is used.
  return instrument_from_ibkr(details->front());
}

}  // namespace quorvex::ibkr
