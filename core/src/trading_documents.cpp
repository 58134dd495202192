/*
 * Turns trading reports into JSON documents whose members keep the order they are added in. There
 * is one document each for orders, cancels, quotes, symbol search, instruments and short locates.
 * Each one starts from json::versioned_document with its kind and the broker, adds members through
 * ObjectBuilder, and is written out by json::written. The helpers here turn absent parts (no
 * account, no outcome, no order seen, empty text) into JSON null, so scripts find every member
 * present.
 */
#include "quorvex/trading_documents.hpp"

#include <utility>

#include "json_values.hpp"

namespace quorvex {

namespace {

using json::ObjectBuilder;
using json::OrderedJson;

// Empty text becomes null, so an empty string and an absent one look the same in the output.
OrderedJson text_or_null(std::string_view text) {
  return text.empty() ? OrderedJson(nullptr) : OrderedJson(std::string(text));
}

// The account an order names: the members a script needs to tell paper from live.
OrderedJson account_member(const std::optional<Account>& account) {
  if (!account) {
    return nullptr;
  }
  return ObjectBuilder(3)
      .add("id", OrderedJson(account->id))
      .add("accountCode", account->account_code)
      .add("paperMoney", account->paper_money)
      .build();
}

// This is null when there is no outcome; otherwise it is "accepted", "rejected" or "unknown".
OrderedJson outcome_member(const std::optional<OrderOutcome>& outcome) {
  return outcome ? OrderedJson(std::string(outcome_name(outcome->outcome))) : OrderedJson(nullptr);
}

// The broker's answer to a request that it took.
OrderedJson answer_member(const std::optional<Submission>& submission) {
  // A missing submission, or any answer other than Taken, gives null.
  if (!submission || submission->answer != BrokerAnswer::Taken) {
    return nullptr;
  }
  return text_or_null(submission->text);
}

// This is null unless the outcome carries an order that was seen on the broker's side.
OrderedJson order_member(const std::optional<OrderOutcome>& outcome) {
  if (!outcome || !outcome->order) {
    return nullptr;
  }
  return json::order_value(*outcome->order);
}

// The offer is null until the broker has quoted the locate. The status is written by its name.
OrderedJson locate_value(const ShortLocateRequest& request) {
  OrderedJson offer = nullptr;
  if (request.quote) {
    offer = ObjectBuilder(4)
                .add("expiresAt", text_or_null(request.quote->expires_at))
                .add("availableQuantity", OrderedJson(request.quote->available_quantity))
                .add("ratePerShare", OrderedJson(request.quote->rate_per_share))
                .add("totalCost", OrderedJson(request.quote->total_cost))
                .build();
  }
  return ObjectBuilder(7)
      .add("id", OrderedJson(request.id))
      .add("symbol", OrderedJson(request.symbol))
      .add("destination", text_or_null(request.destination))
      .add("createdAt", text_or_null(request.created_at))
      .add("quantity", OrderedJson(request.quantity))
      .add("status", OrderedJson(std::string(status_name(request.status))))
      .add("offer", std::move(offer))
      .build();
}

}  // namespace

std::string order_document(const OrderReport& report, std::string_view broker) {
  const OrderRequest& request = report.request;
  // Without a submission, the ids are read from a default-constructed Submission, so the three id
  // members still appear in the document.
  const Submission empty;
  const Submission& sent = report.submission ? *report.submission : empty;
  OrderedJson preview = nullptr;
  // A preview exists only on a dry run, and dryRun below is true exactly when it does.
  if (report.preview) {
    preview = ObjectBuilder(2)
                  .add("wire", OrderedJson(report.preview->wire))
                  .add("note", text_or_null(report.preview->note))
                  .build();
  }
  const std::optional<OrderOutcome>& outcome = report.outcome;
  return json::written(
      json::versioned_document("order", broker, 13)
          .add("command", OrderedJson(std::string(report.command)))
          .add("account", account_member(report.account))
          .add("request", ObjectBuilder(8)
                              .add("symbol", OrderedJson(request.symbol))
                              .add("side", OrderedJson(request.side))
                              .add("quantity", OrderedJson(request.quantity))
                              .add("type", OrderedJson(request.order_type))
                              .add("limitPrice", request.limit_price)
                              .add("timeInForce", OrderedJson(request.time_in_force))
                              .add("positionEffect", request.position_effect)
                              .add("positionCode", report.position_code)
                              .build())
          .add("dryRun", OrderedJson(report.preview.has_value()))
          .add("preview", std::move(preview))
          .add("outcome", outcome_member(outcome))
          .add("status", outcome ? text_or_null(outcome->status) : OrderedJson(nullptr))
          .add("reason", outcome ? text_or_null(outcome->reason) : OrderedJson(nullptr))
          .add("orderId", sent.ids.order_id)
          .add("orderChainId", sent.ids.order_chain_id)
          .add("clientOrderId", sent.ids.client_order_id)
          .add("answer", answer_member(report.submission))
          .add("order", order_member(outcome))
          .build());
}

// Here the outcome is a plain value, so status and reason are read directly. It is wrapped into an
// optional for outcome_member and order_member, so the outcome member is never null in a cancel
// document.
std::string cancel_document(const CancelReport& report, std::string_view broker) {
  return json::written(json::versioned_document("cancel", broker, 7)
                           .add("account", account_member(report.account))
                           .add("orderId", OrderedJson(report.order_id))
                           .add("outcome", outcome_member(report.outcome))
                           .add("status", text_or_null(report.outcome.status))
                           .add("reason", text_or_null(report.outcome.reason))
                           .add("answer", answer_member(report.submission))
                           .add("order", order_member(report.outcome))
                           .build());
}

std::string quotes_document(const std::vector<QuoteBoard::Row>& rows, std::string_view broker) {
  OrderedJson quotes = OrderedJson::array();
  for (const QuoteBoard::Row& row : rows) {
    // A symbol never heard from is still listed, with received false and the fields of a default
    // quote.
    PriceQuote quote;
    if (row.quote) {
      quote = *row.quote;
    }
    OrderedJson time = nullptr;
    if (quote.timestamp) {
      // The timestamp is written both as epoch milliseconds and as ISO text. A conversion that
      // returns empty text gives null.
      time = text_or_null(epoch_ms_to_iso(*quote.timestamp));
    }
    quotes.push_back(ObjectBuilder(8)
                         .add("symbol", OrderedJson(row.symbol))
                         .add("received", OrderedJson(row.quote.has_value()))
                         .add("bid", quote.bid)
                         .add("ask", quote.ask)
                         .add("last", quote.last)
                         .add("timestamp", quote.timestamp)
                         .add("time", std::move(time))
                         .add("delayed", OrderedJson(quote.delayed))
                         .build());
  }
  return json::written(
      json::versioned_document("quotes", broker, 1).add("quotes", std::move(quotes)).build());
}

std::string search_document(std::string_view query, const std::vector<SymbolSuggest>& suggestions,
                            std::string_view broker) {
  OrderedJson list = OrderedJson::array();
  // The suggestion members are passed to the builder as they are, without conversion.
  for (const SymbolSuggest& suggestion : suggestions) {
    list.push_back(ObjectBuilder(4)
                       .add("id", suggestion.id)
                       .add("name", suggestion.name)
                       .add("description", suggestion.description)
                       .add("type", suggestion.type)
                       .build());
  }
  return json::written(json::versioned_document("search", broker, 2)
                           .add("query", OrderedJson(std::string(query)))
                           .add("suggestions", std::move(list))
                           .build());
}

std::string instrument_document(const Instrument& instrument, std::string_view broker) {
  return json::written(json::versioned_document("instrument", broker, 1)
                           .add("instrument", json::instrument_value(instrument))
                           .build());
}

std::string locate_document(const LocateReport& report, std::string_view broker) {
  // The locate member is null until a broker request was matched. The outcome is always written by
  // name, including "unknown".
  OrderedJson request = nullptr;
  if (report.request) {
    request = locate_value(*report.request);
  }
  return json::written(json::versioned_document("locate", broker, 7)
                           .add("account", account_member(report.account))
                           .add("symbol", OrderedJson(report.symbol))
                           .add("quantity", OrderedJson(report.quantity))
                           .add("decision", report.decision)
                           .add("outcome", OrderedJson(std::string(outcome_name(report.outcome))))
                           .add("reason", text_or_null(report.reason))
                           .add("locate", std::move(request))
                           .build());
}

}  // namespace quorvex
