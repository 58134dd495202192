/*
 * Checks that order_to_json writes exactly the same text as json::order_text_by_value, for each of
 * four indent settings. The inputs are hand-picked edge strings, doubles, 64-bit integers and leg
 * counts, then 4000 pseudo-random orders. uniform_order puts one value into every member of a
 * kind, so a single edge value reaches every field and every leg at once. RandomOrders feeds
 * test::order_from with optional values drawn from a fixed seed, so a failing order index repeats
 * on every run. A separate test fixes the line layout at indent 0.
 */
#include "json_writer.hpp"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorvex/records.hpp"
#include "support/order_from.hpp"

namespace quorvex {
namespace {

// Every comparison runs over all four indents; -1 and 0 are separate layouts, and the indent-zero
// test shows that 0 still breaks lines.
constexpr int k_indents[] = {-1, 0, 2, 4};

// order_to_json against the value writer's text of the same order, in every layout.
testing::AssertionResult writes_like_the_value_writer(const Order& order) {
  // Returns at the first indent whose texts differ and shows both texts; the remaining indents are
  // not tried for that order.
  for (const int indent : k_indents) {
    const std::string direct = order_to_json(order, indent);
    const std::string reference = json::order_text_by_value(order, indent);
    if (direct != reference) {
      return testing::AssertionFailure()
             << "indent " << indent << "\n  wrote: " << direct << "\n  value writer: " << reference;
    }
  }
  return testing::AssertionSuccess();
}

OrderLeg uniform_leg(const std::string& text, double number) {
  return {text, text, number, number, number, number, number, number};
}

// Every member of a kind holds the same value; leg_count < 0: no legs.
Order uniform_order(const std::string& text, double number, std::int64_t integer, int leg_count) {
  Order order;
  // Chained assignment gives every string member the same text, so an escaping difference shows up
  // in any of them.
  order.account = order.order_id = order.order_code = order.client_order_id = text;
  order.action_code = order.type = order.instrument = order.status = order.side = text;
  order.tif = order.issue_time = order.transaction_time = order.order_chain_id = text;
  order.time_in_force = text;
  // final_status follows the integer's parity: 7 and -1 give true (-1 % 2 is -1), while 0 and the
  // int64 minimum give false.
  order.version = order.leg_count = integer;
  order.final_status = integer % 2 != 0;
  order.quantity = order.limit_price = order.average_price = number;
  order.filled_quantity = order.remaining_quantity = number;
  // A negative count leaves legs disengaged while 0 engages an empty list, so both writers must
  // agree on a missing list and on an empty one.
  if (leg_count >= 0) {
    order.legs.emplace(static_cast<std::size_t>(leg_count), uniform_leg(text, number));
  }
  return order;
}

TEST(OrderWriter, EdgeValuesWriteLikeTheValueWriter) {
  const std::string texts[] = {
      "",
      "AAPL 240621C00190000",
      "\"quoted\" and \\back\\slashed\\",
      "\b\f\n\r\t",
      "\x01\x02\x1b\x1f and \x7f",
      std::string("nul \0 inside", 12),
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e \xe6\x97\xa5\xe6\x9c\xac",  // 2, 3 and 4 bytes
      "\xef\xbf\xbf \xf4\x8f\xbf\xbf \xed\x9f\xbf",      // U+FFFF, U+10FFFF, U+D7FF
      std::string(600, '"') + std::string(600, '\x01'),  // longer than the value writer's buffer
      // Not UTF-8: a stray continuation, a lone lead, cut sequences, an overlong form, a
      // surrogate, past U+10FFFF, bytes never used.
      "\x80",
      "end \xc3",
      "\xe2\x82 cut",
      "\xf0\x9d\x84",
      "\xc0\xaf",
      "\xe0\x80\xaf",
      "\xf0\x80\x80\xaf",
      "\xed\xa0\x80",
      "\xf4\x90\x80\x80",
      "\xf8\x88\x80\x80\x80 \xfe\xff",
      "ok \xe2\x82\xac\n then \xff\t\"and\" \xc3\xa9\xc3",
  };
  // Each text is paired with number 1.5, integer 7 and two legs that carry the same text.
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_TRUE(writes_like_the_value_writer(uniform_order(text, 1.5, 7, 2)));
  }

  constexpr double k_inf = std::numeric_limits<double>::infinity();
  const double numbers[] = {0.0,
                            -0.0,
                            1.0,
                            -1.0,
                            0.1,
                            2.45,
                            100.01,
                            99.975,
                            1.0 / 3.0,
                            1e-4,
                            1e-5,
                            1e-7,
                            0.000123456,
                            1e15,
                            1e16,
                            123456789012345.0,
                            1e20,
                            1e21,
                            123456789012345680000.0,
                            -1.5e300,
                            5e-324,
                            DBL_MIN,
                            DBL_MAX,
                            -DBL_MAX,
                            std::numeric_limits<double>::quiet_NaN(),
                            k_inf,
                            -k_inf};
  // NaN and the infinities are included; the test asks only that both writers produce the same
  // text for them, whatever it is.
  for (const double number : numbers) {
    SCOPED_TRACE(number);
    EXPECT_TRUE(writes_like_the_value_writer(uniform_order("x", number, 7, 2)));
  }

  const std::int64_t integers[] = {0,
                                   1,
                                   -1,
                                   42,
                                   std::numeric_limits<std::int64_t>::min(),
                                   std::numeric_limits<std::int64_t>::max()};
  for (const std::int64_t integer : integers) {
    SCOPED_TRACE(integer);
    EXPECT_TRUE(writes_like_the_value_writer(uniform_order("x", 0.5, integer, 1)));
  }

  // Default members throughout, so only the shape of legs varies: disengaged, empty, one default
  // leg, two default legs.
  for (const int leg_count : {-1, 0, 1, 2}) {
    SCOPED_TRACE(leg_count);
    Order bare;
    if (leg_count >= 0) {
      bare.legs.emplace(static_cast<std::size_t>(leg_count));
    }
    EXPECT_TRUE(writes_like_the_value_writer(bare));
  }
}

// With one default leg every member is unset and written as null; at indent 0 a newline precedes
// each member with no leading spaces, and the legs array closes before issueTime.
TEST(OrderWriter, IndentZeroPutsEachMemberOnALineOfItsOwn) {
  Order order;
  order.legs.emplace(1);
  const std::string text = order_to_json(order, 0);
  EXPECT_TRUE(text.starts_with("{\n\"account\": null,\n\"orderId\": null,\n")) << text;
  EXPECT_NE(text.find("\n\"legs\": [\n{\n\"instrument\": null,\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n\"averagePrice\": null\n}\n],\n\"issueTime\""), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\n\"timeInForce\": null\n}")) << text;
}

// Orders of random members, from a fixed seed so that a failure repeats.
class RandomOrders {
 public:
  // order_from asks this object for each value, so the order of its calls decides which random
  // draws land in which member; changing how many draws any method takes shifts every later order.
  Order next() { return test::order_from(*this); }

  // The values' source for order_from.
  bool present() { return chance(80); }
  bool flag() { return chance(50); }
  int leg_count() { return pick(0, 3); }

  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
  // pick(1, 100) <= percent is true for exactly percent of the hundred outcomes, e.g. chance(80)
  // for 1 through 80.
  bool chance(int percent) { return pick(1, 100) <= percent; }

  std::optional<std::string> text() {
    if (!chance(80)) {
      return std::nullopt;
    }
    static const std::vector<std::string> pieces = {
        "\"", "\\", "\n", "\x01", "\x1f", "\x7f", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9d\x84\x9e"};
    std::string value;
    // Zero to 24 pieces: rolls 1–80 add printable ASCII, 81–97 add an escape or multibyte piece,
    // 98–100 add a raw lead byte.
    for (int n = pick(0, 24); n > 0; --n) {
      const int kind = pick(1, 100);
      if (kind <= 80) {
        value += static_cast<char>(pick(0x20, 0x7e));
      } else if (kind <= 97) {
        value += pieces[static_cast<std::size_t>(pick(0, static_cast<int>(pieces.size()) - 1))];
      } else {
        // A lead byte and continuation bytes: UTF-8 or not, mostly near its bounds.
        value += static_cast<char>(pick(0xc0, 0xff));
        // Zero to three continuation bytes after a lead of 0xc0–0xff can form valid UTF-8, an
        // overlong or out-of-range form, or a cut sequence.
        for (int more = pick(0, 3); more > 0; --more) {
          value += static_cast<char>(pick(0x80, 0xbf));
        }
      }
    }
    return value;
  }

  std::optional<double> number() {
    if (!chance(80)) {
      return std::nullopt;
    }
    switch (pick(0, 3)) {
      case 0:  // any bits: subnormals, huge, NaN, infinities
        // Reinterprets all 64 generated bits, so any double can come out, including NaN payloads
        // and negative zero.
        return std::bit_cast<double>(m_random());
      case 1:  // prices in cents
        return pick(-10'000'000, 10'000'000) / 100.0;
      case 2:  // whole numbers
        return static_cast<double>(pick(-1'000'000, 1'000'000));
      default:  // across the exponent layouts
        // A value in [-10, 10) scaled by 10^k with k from -30 to 30, e.g. 3.2 × 10^-7, reaches
        // both plain and exponent notation.
        return std::uniform_real_distribution<double>(-10, 10)(m_random) *
               std::pow(10.0, pick(-30, 30));
    }
  }

  std::optional<std::int64_t> integer() {
    if (!chance(80)) {
      return std::nullopt;
    }
    // Half the time the raw 64 bits are cast to int64, which covers negatives and both extremes;
    // otherwise a small value.
    return chance(50) ? static_cast<std::int64_t>(m_random()) : pick(-1000, 1000);
  }

 private:
  // The fixed seed makes the 4000 orders the same on every run.
  std::mt19937_64 m_random{20240603};
};

TEST(OrderWriter, RandomOrdersWriteLikeTheValueWriter) {
  RandomOrders orders;
  for (int i = 0; i < 4000; ++i) {
    // ASSERT stops at the first differing order, and its index is enough to reproduce it.
    ASSERT_TRUE(writes_like_the_value_writer(orders.next())) << "order " << i;
  }
}

}  // namespace
}  // namespace quorvex
