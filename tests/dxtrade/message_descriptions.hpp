/*
 * describe maps each DxTradeMessage alternative to a line built from opt_number, describe_quotes
 * and describe_request. describe_all applies it to every message of a frame, and only_message
 * parses a frame and returns its single message. now_text and expect_between let a test bound a
 * time text between two readings of the clock.
 */
#pragma once

// Short descriptions of decoded push messages, for comparing what a text decodes to.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dxtrade/atmosphere.hpp"
#include "quorvex/records.hpp"

namespace quorvex::dxtrade::test {

// A present value is formatted with fmt and an absent one written as -, so missing fields stay
// visible in a description.
template <typename T>
inline std::string opt_number(const std::optional<T>& value) {
  return value ? fmt::format("{}", *value) : "-";
}

// Each quote adds a bracket of symbol, bid, ask, last and timestamp; a quote with only a bid of
// 1.5 gives [AAPL 1.5 - - -].
inline std::string describe_quotes(std::string_view name, const std::vector<PriceQuote>& quotes) {
  std::string out(name);
  for (const PriceQuote& q : quotes) {
    out += fmt::format(" [{} {} {} {} {}]", q.symbol, opt_number(q.bid), opt_number(q.ask),
                       opt_number(q.last), opt_number(q.timestamp));
  }
  return out;
}

inline std::string describe_request(const ShortLocateRequest& r) {
  return fmt::format("{} {} {}", r.id, status_name(r.status), r.quote ? "quoted" : "no-quote");
}

// One line per message, naming the alternative and what tells it apart.
inline std::string describe(const DxTradeMessage& message) {
  // std::visit needs an overload here for each alternative of DxTradeMessage, so a new alternative
  // must get a line.
  struct Describe {
    std::string operator()(const msg::Accounts& m) const {
      // Each available id is followed by a comma, so two accounts give available=A1,A2, with a
      // trailing comma.
      std::string out = "Accounts current=" + (m.current ? m.current->id : "-") + " available=";
      for (const DxTradeAccount& a : m.available) {
        out += a.id + ",";
      }
      return out;
    }
    std::string operator()(const msg::AccountSwitched& m) const {
      return "AccountSwitched " + m.account_id;
    }
    std::string operator()(const msg::Metrics& m) const {
      return fmt::format("Metrics {} equity={}", m.account_id, opt_number(m.metrics.equity));
    }
    std::string operator()(const msg::Orders& m) const {
      return fmt::format("Orders {} {}", m.account_id, m.orders.size());
    }
    std::string operator()(const msg::Positions& m) const {
      return fmt::format("Positions {} {}", m.account_id, m.positions.size());
    }
    std::string operator()(const msg::Instruments& m) const {
      return fmt::format("Instruments {}", m.instruments.size());
    }
    std::string operator()(const msg::Quotes& m) const {
      return describe_quotes("Quotes", m.quotes);
    }
    std::string operator()(const msg::Trades& m) const {
      return describe_quotes("Trades", m.quotes);
    }
    std::string operator()(const msg::Summaries& m) const {
      return describe_quotes("Summaries", m.quotes);
    }
    std::string operator()(const msg::LocateDestinations& m) const {
      return fmt::format("LocateDestinations {}", fmt::join(m.destinations, ","));
    }
    std::string operator()(const msg::LocateUpdate& m) const {
      return "LocateUpdate " + describe_request(m.request);
    }
    std::string operator()(const msg::LocateOrders& m) const {
      std::string out = "LocateOrders";
      for (const ShortLocateRequest& r : m.requests) {
        out += " [" + describe_request(r) + "]";
      }
      return out;
    }
    std::string operator()(const msg::DefaultRoutes& m) const {
      std::string out = "DefaultRoutes";
      // One entry per route of each account, written as account:kind=route.
      for (const auto& [account, routes] : m.routes) {
        for (const auto& [kind, route] : routes) {
          out += fmt::format(" {}:{}={}", account, kind, route);
        }
      }
      return out;
    }
    std::string operator()(const msg::UserSettings& m) const {
      std::string out = "UserSettings";
      for (const auto& [key, value] : m.settings) {
        out += fmt::format(" {}={}", key, value);
      }
      return out;
    }
    std::string operator()(const msg::Unknown& m) const {
      // Keeps the message's type and its body's text.
      return "Unknown " + m.type + " " + m.body.text;
    }
  };
  return std::visit(Describe{}, message);
}

inline std::vector<std::string> describe_all(const AtmosphereFrame& frame) {
  std::vector<std::string> out;
  for (const DxTradeMessage& m : frame.messages) {
    out.push_back(describe(m));
  }
  return out;
}

// The one message a frame must hold.
inline DxTradeMessage only_message(std::string_view text) {
  AtmosphereFrame frame = parse_atmosphere_frame(text);
  // EXPECT rather than ASSERT, so the test goes on: an empty frame then yields a default Unknown,
  // and with several messages only the first is returned.
  EXPECT_EQ(frame.messages.size(), 1u) << text;
  if (frame.messages.empty()) {
    return msg::Unknown{};
  }
  return std::move(frame.messages.front());
}

inline std::string now_text() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // Cuts the clock to whole milliseconds before formatting, the unit epoch_ms_to_iso takes.
  return epoch_ms_to_iso(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// Time texts of one fixed form compare in time order.
inline void expect_between(const std::string& text, const std::string& before,
                           const std::string& after) {
  // Both bounds are inclusive, so a time equal to either reading passes.
  EXPECT_GE(text, before);
  EXPECT_LE(text, after);
}

inline constexpr std::string_view k_uuid = "0f8fad5b-d9cb-469f-a165-70867728950E";

}  // namespace quorvex::dxtrade::test
