#pragma once

// The trading commands' results as versioned JSON documents for scripts, written as the reports'
// documents are (report_documents.hpp): one compact object that begins with "schema"
// ("quorvex.order/1", ...) and "broker"; every member always written, absent values as null.
// docs/json-output.md describes them member by member.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvex/broker.hpp"
#include "quorvex/records.hpp"
#include "quorvex/trading.hpp"

namespace quorvex {

// An order or a close: what was (or, in a dry run, would be) sent and what became of it.
struct OrderReport {
  std::string_view command;  // "order" or "close"
  std::optional<Account> account;
  OrderRequest request;                      // a close: the order that the close amounts to
  std::optional<std::string> position_code;  // a close: the position's code
  std::optional<Preview> preview;            // a dry run: what would go out; nothing went
  std::optional<Submission> submission;
  std::optional<OrderOutcome> outcome;
};
std::string order_document(const OrderReport& report, std::string_view broker);

// A cancel of `order_id` and what became of it.
struct CancelReport {
  std::optional<Account> account;
  std::string order_id;
  std::optional<Submission> submission;
  OrderOutcome outcome;
};
std::string cancel_document(const CancelReport& report, std::string_view broker);

// One entry per symbol asked for, in that order; a symbol without a quote has "received" false.
std::string quotes_document(const std::vector<QuoteBoard::Row>& rows, std::string_view broker);

std::string search_document(std::string_view query, const std::vector<SymbolSuggest>& suggestions,
                            std::string_view broker);

std::string instrument_document(const Instrument& instrument, std::string_view broker);

// A short locate asked for, and the decision on its offer ("accept", "decline", or none when
// there was no offer to decide on).
struct LocateReport {
  std::optional<Account> account;
  std::string symbol;
  std::int64_t quantity = 0;
  std::optional<std::string> decision;
  Outcome outcome = Outcome::Unknown;
  std::string reason;                         // Rejected: why
  std::optional<ShortLocateRequest> request;  // as the platform last reported it
};
std::string locate_document(const LocateReport& report, std::string_view broker);

}  // namespace quorvex
