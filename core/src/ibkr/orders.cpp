// IbkrHandle's operations on orders and instruments: placing and cancelling stock orders, symbol
// search and contract details. Each blocks the caller's thread until TWS has answered as far as
// the operation waits; every failure is the configuration kind of error.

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

}  // namespace

Result<std::string> IbkrHandle::place_order(const std::string& symbol, const std::string& side,
                                            double quantity, const std::string& order_type,
                                            std::optional<double> limit_price,
                                            const std::string& time_in_force,
                                            const std::optional<std::string>& /*position_effect*/,
                                            const std::optional<std::string>& /*instrument_id*/) {
  const tws::Contract contract = tws::stock_contract(symbol);
  const std::string action = side == "BUY" ? "BUY" : "SELL";
  tws::NewOrder order;
  if (order_type == "MARKET") {
    order = tws::market_order(action, quantity);
  } else if (order_type == "LIMIT") {
    if (!limit_price) {
      return std::unexpected(Error::config("Limit price required for LIMIT orders"));
    }
    order = tws::limit_order(action, quantity, *limit_price);
  } else {
    return std::unexpected(Error::config(fmt::format("Unsupported order type: {}", order_type)));
  }
  order.tif = time_in_force == "GTC" || time_in_force == "IOC" ? time_in_force : "DAY";
  auto account = tradable_account();
  if (!account) {
    return std::unexpected(std::move(account.error()));
  }
  order.account = std::move(*account);

  auto connection = client();
  if (!connection) {
    return std::unexpected(std::move(connection.error()));
  }
  const int order_id = (*connection)->next_order_id();
  if (auto sent = (*connection)->place_order(order_id, contract, order); !sent) {
    return std::unexpected(from_tws(sent.error(), "Failed to place order"));
  }
  return fmt::format("Order {} submitted", order_id);
}

Result<std::string> IbkrHandle::cancel_order(const std::string& /*account_id*/,
                                             const std::string& order_id) {
  const std::optional<int> id = parse_order_id(order_id);
  if (!id) {
    return std::unexpected(Error::config(fmt::format("Invalid order ID: {}", order_id)));
  }
  if (auto account = tradable_account(); !account) {
    return std::unexpected(std::move(account.error()));
  }
  auto connection = client();
  if (!connection) {
    return std::unexpected(std::move(connection.error()));
  }
  auto answers = (*connection)->cancel_order(*id);
  if (!answers) {
    return std::unexpected(from_tws(answers.error(), "Failed to cancel order"));
  }

  // The library ends the answers after a final status or an error about the order.
  std::optional<tws::Notice> refusal;
  std::optional<std::string> final_status;
  for (;;) {
    auto next = answers->next_within((*connection)->answer_timeout());
    if (!next) {
      // The cancel went out: TWS may yet carry it out.
      return std::unexpected(Error::config(
          fmt::format("{}; whether order {} was cancelled is unknown",
                      from_tws(next.error(), "Failed to cancel order").message(), *id)));
    }
    std::optional<tws::CancelOrderUpdate>& answer = *next;
    if (!answer) {
      break;
    }
    if (const auto* status = std::get_if<tws::OrderStatus>(&*answer)) {
      if (is_cancelled_status(status->status)) {
        return fmt::format("Order {} cancelled", *id);
      }
      final_status = status->status;
      continue;
    }
    const auto& notice = std::get<tws::Notice>(*answer);
    if (notice.code == k_code_order_cancelled) {
      return fmt::format("Order {} cancelled", *id);
    }
    if (!tws::is_warning_code(notice.code)) {
      refusal = notice;
    }
  }
  if (auto ended = answers->error()) {
    return std::unexpected(from_tws(*ended, "Failed to cancel order"));
  }
  if (refusal) {
    return std::unexpected(Error::config(
        fmt::format("Failed to cancel order: TWS error {}: {}", refusal->code, refusal->text)));
  }
  if (final_status) {
    // Filled or rejected before the cancel took effect.
    return std::unexpected(
        Error::config(fmt::format("Failed to cancel order: order {} is {}", *id, *final_status)));
  }
  return fmt::format("Order {} cancelled", *id);
}

Result<std::string> IbkrHandle::close_position(const std::string& /*position_code*/,
                                               const std::string& symbol) {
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
  return instrument_from_ibkr(details->front());
}

}  // namespace quorvex::ibkr
