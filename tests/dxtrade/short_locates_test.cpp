// The platform's short-locate orders and updates as shared short-locate requests.

#include "dxtrade/short_locates.hpp"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "dxtrade/message_descriptions.hpp"

namespace quorvex::dxtrade {
namespace {

using namespace test;

// Order states and update statuses are mapped by separate functions with different vocabularies.
// Only REJECTED, EXPIRED and text neither function knows give the same result in both. For
// example, LOCATE_OFFER_RECEIVED is Quoted as an order state but Pending as an update status,
// while QUOTED is the other way round. Matching is exact, so lowercase "rejected" falls through to
// Pending in both, as does the empty text.
TEST(ShortLocateStatus, MapsOrderStatesAndUpdateStatuses) {
  struct Case {
    std::optional<std::string> text;
    ShortLocateStatus from_order;
    ShortLocateStatus from_update;
  };
  using S = ShortLocateStatus;
  const Case cases[] = {
      {"PRICE_INQUIRED", S::Pending, S::Pending},
      {"LOCATE_OFFER_RECEIVED", S::Quoted, S::Pending},
      {"LOCATE_OFFER_ACCEPTED", S::Accepted, S::Pending},
      {"LOCATE_FILLED", S::Accepted, S::Pending},
      {"REJECTED", S::Failed, S::Failed},
      {"EXPIRED", S::Expired, S::Expired},
      {"", S::Pending, S::Pending},
      {std::nullopt, S::Pending, S::Pending},
      {"PENDING", S::Pending, S::Pending},
      {"SUBMITTED", S::Pending, S::Pending},
      {"PROCESSING", S::Pending, S::Pending},
      {"QUOTED", S::Pending, S::Quoted},
      {"OFFER", S::Pending, S::Quoted},
      {"AVAILABLE", S::Pending, S::Quoted},
      {"ACCEPTED", S::Pending, S::Accepted},
      {"FILLED", S::Pending, S::Accepted},
      {"CONFIRMED", S::Pending, S::Accepted},
      {"DECLINED", S::Pending, S::Declined},
      {"REJECTED_BY_USER", S::Pending, S::Declined},
      {"TIMEOUT", S::Pending, S::Expired},
      {"FAILED", S::Pending, S::Failed},
      {"ERROR", S::Pending, S::Failed},
      {"rejected", S::Pending, S::Pending},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("(absent)"));
    // locate_order_status takes plain text, so the absent row is checked only against
    // locate_update_status, which takes an optional.
    if (c.text) {
      EXPECT_EQ(locate_order_status(*c.text), c.from_order);
    }
    EXPECT_EQ(locate_update_status(c.text), c.from_update);
  }
}

TEST(ShortLocateFromOrder, QuotesOnlyAnOfferedQuantity) {
  // The parse is bracketed by two clock readings because an order's createdTime of 0 counts as
  // missing and is replaced by the current time.
  const std::string before = now_text();
  const DxTradeMessage message = only_message(
      R"({"type":"SHORT_LOCATE_ORDER","body":[{"orderId":42,"state":"LOCATE_OFFER_RECEIVED",
          "offerQuantity":100,"offerPrice":0.02,"totalPrice":2.0,"expiresIn":0,"createdTime":0,
          "symbol":"AAPL","provider":"P1","requestedQuantity":150,"accountId":"x",
          "rejectReason":null}]})");
  const std::string after = now_text();
  ASSERT_TRUE(std::holds_alternative<msg::LocateOrders>(message)) << describe(message);
  const auto& requests = std::get<msg::LocateOrders>(message).requests;
  ASSERT_EQ(requests.size(), 1u);
  const ShortLocateRequest& r = requests.front();
  // The numeric orderId becomes decimal text, and quantity comes from requestedQuantity (150); the
  // offered 100 goes only into the quote.
  EXPECT_EQ(r.id, "42");
  EXPECT_EQ(r.symbol, "AAPL");
  EXPECT_EQ(r.destination, "P1");
  EXPECT_EQ(r.quantity, 150);
  EXPECT_EQ(r.status, ShortLocateStatus::Quoted);
  // expiresIn 0 leaves the quote's expiry text empty instead of rendering the epoch start.
  EXPECT_EQ(
      r.quote,
      (ShortLocateQuote{
          .expires_at = "", .available_quantity = 100, .rate_per_share = 0.02, .total_cost = 2.0}));
  expect_between(r.created_at, before, after);

  // The wire struct is built directly to reach short_locate_from_order without JSON. A negative id
  // is kept as text, and 1000 ms renders as one second past the epoch.
  ShortLocateOrderWire order{.order_id = -3,
                             .created_time = 1000,
                             .offer_quantity = 0,
                             .offer_price = 1.0,
                             .total_price = 9.0};
  ShortLocateRequest unquoted = short_locate_from_order(order);
  EXPECT_EQ(unquoted.id, "-3");
  EXPECT_EQ(unquoted.created_at, "1970-01-01T00:00:01Z");
  // Price and total are both set, yet offer_quantity 0 yields no quote, so the quote hinges on an
  // offered quantity.
  EXPECT_EQ(unquoted.quote, std::nullopt);

  order.offer_quantity = 1;
  order.expires_in = 2000;
  order.created_time = -1;  // not a whole second: no valid time, so made up
  const std::string before_made_up = now_text();
  const ShortLocateRequest quoted = short_locate_from_order(order);
  expect_between(quoted.created_at, before_made_up, now_text());
  ASSERT_TRUE(quoted.quote);
  // expires_in 2000 renders as two seconds past the epoch, so it is read as an absolute time in
  // milliseconds and not added to the creation time of -1.
  EXPECT_EQ(quoted.quote->expires_at, "1970-01-01T00:00:02Z");
}

// A quantity alone gives no quote, while a rate or an available quantity does. The request
// quantity prefers requested_quantity over quantity, and the quote's available quantity falls back
// to that request quantity. The rate prefers rate_per_share over rate. A missing total is
// available quantity times rate: 10 × 0.5 = 5, 4 × 0.5 = 2, 3 × 1.0 = 3. A sent total of 7 is kept
// even though 2 × 0 would give 0, and sent expiry text is used as is.
TEST(ShortLocateFromUpdate, FillsTheQuoteFromWhatWasSent) {
  struct Case {
    std::string_view name;
    ShortLocateUpdateBody update;
    std::int64_t quantity;
    std::optional<ShortLocateQuote> quote;
  };
  using Quote = ShortLocateQuote;
  const Case cases[] = {
      {"no figures", {.id = "a", .quantity = 4}, 4, std::nullopt},
      {"cost from quantity and rate",
       {.id = "a", .available_quantity = 10, .rate_per_share = 0.5},
       0,
       Quote{.expires_at = "", .available_quantity = 10, .rate_per_share = 0.5, .total_cost = 5.0}},
      {"rate alone uses the requested quantity",
       {.id = "a", .quantity = 4, .rate = 0.5},
       4,
       Quote{.expires_at = "", .available_quantity = 4, .rate_per_share = 0.5, .total_cost = 2.0}},
      {"rate per share wins over rate, requested quantity over quantity",
       {.id = "a", .requested_quantity = 3, .quantity = 9, .rate = 9.0, .rate_per_share = 1.0},
       3,
       Quote{.expires_at = "", .available_quantity = 3, .rate_per_share = 1.0, .total_cost = 3.0}},
      {"sent total cost and expiry text",
       {.id = "a",
        .available_quantity = 2,
        .total_cost = 7.0,
        .expires_at = "soon",
        .expiration_time = 0},
       0,
       Quote{.expires_at = "soon",
             .available_quantity = 2,
             .rate_per_share = 0.0,
             .total_cost = 7.0}},
      {"expiry from epoch milliseconds",
       {.id = "a", .available_quantity = 2, .expiration_time = 1709303405000},
       0,
       Quote{.expires_at = "2024-03-01T14:30:05Z",
             .available_quantity = 2,
             .rate_per_share = 0.0,
             .total_cost = 0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto request = short_locate_from_update(c.update);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->quantity, c.quantity);
    EXPECT_EQ(request->quote, c.quote);
  }
}

TEST(ShortLocateFromUpdate, NeedsAnIdAndMakesUpAMissingCreationTime) {
  // Without an id the update yields no request at all, even when it carries a symbol and a status.
  EXPECT_EQ(short_locate_from_update({.symbol = "A", .status = "QUOTED"}), std::nullopt);

  const std::string before = now_text();
  // With no "id" member, requestId serves as the id, and fields that were not sent stay empty or
  // zero.
  const DxTradeMessage message = only_message(
      R"({"type":"SHORT_LOCATE_STATUS","body":{"requestId":"r1","status":"TIMEOUT"}})");
  const std::string after = now_text();
  ASSERT_TRUE(std::holds_alternative<msg::LocateUpdate>(message)) << describe(message);
  const ShortLocateRequest& r = std::get<msg::LocateUpdate>(message).request;
  EXPECT_EQ(r.id, "r1");
  EXPECT_EQ(r.status, ShortLocateStatus::Expired);
  EXPECT_EQ(r.symbol, "");
  EXPECT_EQ(r.destination, "");
  EXPECT_EQ(r.quantity, 0);
  EXPECT_EQ(r.quote, std::nullopt);
  expect_between(r.created_at, before, after);

  // Unlike an order, an update with creation time 0 renders the epoch start, and -1 leaves the
  // text empty instead of taking the clock; only an absent time is made up.
  EXPECT_EQ(short_locate_from_update({.id = "a", .created_time = 0})->created_at,
            "1970-01-01T00:00:00Z");
  EXPECT_EQ(short_locate_from_update({.id = "a", .created_time = -1})->created_at, "");
}

}  // namespace
}  // namespace quorvex::dxtrade
