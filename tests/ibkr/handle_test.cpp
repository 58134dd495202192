// IbkrHandle without TWS: what it checks before it needs a connection, and disconnect.

#include "ibkr/handle.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ibkr/tws_errors.hpp"
#include "ibkr/tws_script.hpp"
#include "support/captured_diagnostics.hpp"
#include "tws/client.hpp"

namespace quorvex::ibkr {
namespace {

// Exercises IbkrHandle with no TWS at all, or with a scripted FakeTws on loopback, to pin down
// which checks run before the handle needs its client. Handles made by disconnected_handle have no
// client and a shutdown flag that is already set, so any call that gets past its argument and
// account checks ends in k_gone; the text that comes back shows where a call stopped. The cancel
// tests connect a real tws::Client to a FakeTws whose serve callback plays TWS's side, and each
// test ends with handle.disconnect() so that the callback's final read_frame returns.
// guard_live_account and from_tws are also checked directly.
constexpr std::string_view k_gone = "config error: IBKR client disconnected";

// A handle whose connection is already gone.
IbkrHandle disconnected_handle() {
  // No client plus a shutdown flag already set is the disconnected state. "DU1" is used because
  // guard_live_account passes DU accounts, so the live account guard never answers first.
  return IbkrHandle(nullptr, "DU1", std::make_shared<std::atomic<bool>>(true));
}

// Turns any result into one comparable string. A success becomes "succeeded", so a call that
// wrongly succeeds still prints a readable value in the EXPECT_EQ message.
std::string failure(const auto& result) {
  return result ? std::string("succeeded") : result.error().display();
}

TEST(IbkrHandlePlaceOrder, ChecksTheOrderBeforeLookingForTheClient) {
  struct Case {
    std::string type;
    std::optional<double> limit;
    std::string_view error;
  };
  // The type check is case-sensitive: "market" is refused while "MARKET" passes. STOP is refused
  // even with a price, and LIMIT is refused without one. Only the two valid orders reach the
  // client lookup and get k_gone.
  const Case cases[] = {
      {"market", std::nullopt, "config error: Unsupported order type: market"},
      {"STOP", 10.0, "config error: Unsupported order type: STOP"},
      {"LIMIT", std::nullopt, "config error: Limit price required for LIMIT orders"},
      {"LIMIT", 10.0, k_gone},
      {"MARKET", std::nullopt, k_gone},
  };
  IbkrHandle handle = disconnected_handle();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(failure(handle.place_order("AAPL", "BUY", 1, c.type, c.limit, "DAY", std::nullopt,
                                         std::nullopt)),
              c.error);
  }
}

TEST(IbkrHandleCancelOrder, TakesOnlySigned32BitDecimalIds) {
  IbkrHandle handle = disconnected_handle();
  // Each of these must be refused with the raw id echoed back: outer or inner spaces, empty text,
  // a bare sign, a decimal point, hex, non-ASCII digits, one past either end of the signed 32-bit
  // range, and far beyond it.
  for (std::string_view id : {"42 ", " 42", "", "+", "-", "4 2", "1.0", "0x1", "2147483648",
                              "-2147483649", "99999999999999999999", "٤٢"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(failure(handle.cancel_order("DU1", std::string(id))),
              "config error: Invalid order ID: " + std::string(id));
  }
  // These are accepted: a leading plus, the exact limits -2147483648 and 2147483647, and leading
  // zeros. They get past parsing and fail only at the missing client.
  for (std::string_view id : {"+42", "-2147483648", "2147483647", "0007"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(failure(handle.cancel_order("DU1", std::string(id))), k_gone);
  }
}

TEST(IbkrHandleCancelOrder, JudgesTheAnswersToTheCancel) {
  struct Case {
    std::string_view name;
    std::vector<test::Fields> answers;
    bool close;  // the connection ends after the answers
    std::string_view result;
  };
  // PendingCancel alone is not an answer, so the handle keeps reading until a final status. A
  // notice with code 202 counts as the cancel and a 2109 warning is skipped. A Filled status
  // becomes a failure naming that status, and a close after only PendingCancel is a failure, not a
  // success.
  const Case cases[] = {
      {"cancelled",
       {test::order_status(42, "PendingCancel", "0", "10", "0"),
        test::order_status(42, "Cancelled", "0", "10", "0")},
       false,
       "Order 42 cancelled"},
      {"cancelled by the api",
       {test::order_status(42, "ApiCancelled", "0", "10", "0")},
       false,
       "Order 42 cancelled"},
      {"notice 202 first",
       {{"4", "2", "42", "202", "Order Canceled - reason:", ""}},
       false,
       "Order 42 cancelled"},
      {"a warning, then cancelled",
       {{"4", "2", "42", "2109", "Order Event Warning", ""},
        test::order_status(42, "Cancelled", "0", "10", "0")},
       false,
       "Order 42 cancelled"},
      {"filled first",
       {test::order_status(42, "Filled", "10", "0", "101")},
       false,
       "config error: Failed to cancel order: order 42 is Filled"},
      {"connection ended",
       {test::order_status(42, "PendingCancel", "0", "10", "0")},
       true,
       "config error: Failed to cancel order: TWS closed the connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tws_test::FakeTws fake;
    fake.serve([&c](tws_test::FakeConnection& tws) {
      tws.accept_session();
      // The cancel must be the first request after the session starts; expect_request fails the
      // script if another message id arrives.
      test::expect_request(tws, "4");
      for (const test::Fields& answer : c.answers) {
        tws.send_fields(answer);
      }
      if (c.close) {
        tws.close();
      } else {
        tws.read_frame();  // until the client goes
      }
    });
    auto client = tws::Client::connect(fake.address(), 1);
    ASSERT_TRUE(client);
    IbkrHandle handle(std::make_shared<tws::Client>(std::move(*client)), "DU1",
                      std::make_shared<std::atomic<bool>>(false));
    const auto result = handle.cancel_order("DU1", "42");
    EXPECT_EQ(result ? *result : result.error().display(), c.result);
    // Closes the connection so the script's read_frame returns and the serve callback can finish.
    handle.disconnect();
  }
}

TEST(IbkrHandleCancelOrder, HearsTheAnswerAboutANegativeIdAndGivesUpOnSilence) {
  struct Case {
    std::string order_id;
    std::vector<test::Fields> answers;
    std::string_view result;
  };
  // A negative id is not refused locally. It goes out on the wire, checked at field 2 of the
  // request, and TWS's own error 10147 comes back. With no answer, the message quotes the 40 ms
  // answer_timeout set below and reports the order's fate as unknown.
  const Case cases[] = {
      {"-1",
       {{"4", "2", "-1", "10147", "OrderId -1 that needs to be cancelled is not found.", ""}},
       "config error: Failed to cancel order: TWS error 10147: OrderId -1 that needs to be "
       "cancelled is not found."},
      {"42",
       {},
       "config error: Failed to cancel order: TWS did not answer the cancel order request within "
       "40 ms; whether order 42 was cancelled is unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order_id);
    tws_test::FakeTws fake;
    fake.serve([&c](tws_test::FakeConnection& tws) {
      tws.accept_session();
      EXPECT_EQ(test::expect_request(tws, "4").at(2), c.order_id);
      for (const test::Fields& answer : c.answers) {
        tws.send_fields(answer);
      }
      tws.read_frame();  // until the client goes
    });
    tws::ConnectOptions options;
    // Keeps the silent case short; the expected message quotes this value.
    options.answer_timeout = std::chrono::milliseconds(40);
    auto client = tws::Client::connect(fake.address(), 1, options);
    ASSERT_TRUE(client);
    IbkrHandle handle(std::make_shared<tws::Client>(std::move(*client)), "DU1",
                      std::make_shared<std::atomic<bool>>(false));
    const auto result = handle.cancel_order("DU1", c.order_id);
    EXPECT_EQ(result ? *result : result.error().display(), c.result);
    handle.disconnect();
  }
}

TEST(IbkrHandle, ClosesNoPositionAndSwitchesToAnyAccount) {
  IbkrHandle handle = disconnected_handle();
  // close_position refuses every call and points to close_symbol_position, even without a client.
  EXPECT_EQ(failure(handle.close_position("DU1-265598", "AAPL")),
            "config error: Use close_symbol_position for AAPL instead");
  // switch_account needs no client and checks the name against no list, so any text is accepted
  // and becomes the current account.
  ASSERT_TRUE(handle.switch_account("not managed by anyone"));
  EXPECT_EQ(handle.current_account_id(), "not managed by anyone");
  EXPECT_EQ(handle.broker_name(), "ibkr");
  // These calls have no argument that fails here, so each of them stops at the missing client.
  EXPECT_EQ(failure(handle.search_symbol("AA")), k_gone);
  EXPECT_EQ(failure(handle.get_instrument_info("AAPL")), k_gone);
  EXPECT_EQ(failure(handle.get_positions()), k_gone);
  EXPECT_EQ(failure(handle.get_orders()), k_gone);
}

TEST(IbkrHandleLiveAccountGuard, RefusesEveryTradingOperationOnALiveAccount) {
  const std::string guard =
      "live account guard: account U7 is not a paper account (paperMoney=Some(false)). Set "
      "allow_live = true to trade on live accounts.";
  struct Case {
    std::string account;
    bool allow_live;
    std::string_view place, cancel, close;
  };
  const std::string_view no_close = "config error: Use close_symbol_position for AAPL instead";
  // For U7 without allow_live, all three calls get the guard text, close_position included, so the
  // guard runs before close_position's own refusal. With allow_live, or on a DU account, the calls
  // go on to their usual answers.
  const Case cases[] = {
      {"U7", false, guard, guard, guard},
      {"U7", true, k_gone, k_gone, no_close},
      {"DU1", false, k_gone, k_gone, no_close},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account + (c.allow_live ? " allowed" : ""));
    // The fourth argument is allow_live.
    IbkrHandle handle(nullptr, "DU1", std::make_shared<std::atomic<bool>>(true), c.allow_live);
    // The guard looks at the account the handle has now, not the one it started with.
    ASSERT_TRUE(handle.switch_account(c.account));
    EXPECT_EQ(failure(handle.place_order("AAPL", "BUY", 1, "MARKET", std::nullopt, "DAY",
                                         std::nullopt, std::nullopt)),
              c.place);
    EXPECT_EQ(failure(handle.cancel_order(c.account, "42")), c.cancel);
    EXPECT_EQ(failure(handle.close_position("", "AAPL")), c.close);
  }

  // The arguments are judged first.
  IbkrHandle live(nullptr, "U7", std::make_shared<std::atomic<bool>>(true));
  // Argument checks come before the guard: an unsupported type on the live U7 account reports the
  // type, not the guard.
  EXPECT_EQ(
      failure(live.place_order("AAPL", "BUY", 1, "STOP", 1.0, "DAY", std::nullopt, std::nullopt)),
      "config error: Unsupported order type: STOP");
  // Likewise, an id that does not parse is refused as such before the account is looked at.
  EXPECT_EQ(failure(live.cancel_order("U7", "x")), "config error: Invalid order ID: x");
}

TEST(GuardLiveAccount, LetsThroughPaperAccountsOrLiveOnesWhenAllowed) {
  // A DU prefix passes, and a U account passes when live trading is allowed. Below, lowercase
  // "du", a DU that is not at the start, and the empty id are refused when it is not.
  EXPECT_TRUE(guard_live_account("DU1234567", false));
  EXPECT_TRUE(guard_live_account("U1234567", true));
  for (std::string_view id : {"U1234567", "du1234567", "", "XDU1"}) {
    SCOPED_TRACE(id);
    const auto refused = guard_live_account(std::string(id), false);
    ASSERT_FALSE(refused);
    // The refusal equals the Error that Error::live_account_guard builds for that id, so its text
    // comes from there.
    EXPECT_EQ(refused.error(), Error::live_account_guard(std::string(id), false));
  }
}

TEST(IbkrHandle, DisconnectLetsGoOfTheClientOnce) {
  tws_test::FakeTws fake;
  fake.serve([](tws_test::FakeConnection& tws) {
    tws.accept_session();
    EXPECT_EQ(tws.read_frame(), std::nullopt);  // the connection closes at the disconnect
  });
  auto client = tws::Client::connect(fake.address(), 1);
  ASSERT_TRUE(client);
  auto shutdown = std::make_shared<std::atomic<bool>>(false);
  const auto lines = support::captured_diagnostics();
  // The fifth argument is the diagnostics sink, so the "[ibkr]" lines below are captured in lines.
  IbkrHandle handle(std::make_shared<tws::Client>(std::move(*client)), "DU1", shutdown, false,
                    lines);
  ASSERT_TRUE(handle.client());

  // The first disconnect sets the shared shutdown flag and drops the client, which closes the
  // connection.
  handle.disconnect();
  // Waits for the script, so its check that the connection closed has run before the second call.
  fake.join();
  // A second disconnect sets the flag again and only logs that the client is already gone, as the
  // expected lines show.
  handle.disconnect();
  EXPECT_EQ(lines->text(),
            "[ibkr] disconnect: setting shutdown flag\n"
            "[ibkr] disconnect: client dropped, subscriptions will unblock\n"
            "[ibkr] disconnect: setting shutdown flag\n"
            "[ibkr] disconnect: client already gone\n");
  // The flag object is shared with the handle, so the test sees it set from outside.
  EXPECT_TRUE(shutdown->load());
  // Once the client is dropped, client() itself reports the disconnected error.
  EXPECT_EQ(failure(handle.client()), k_gone);
}

TEST(FromTws, AddsTheHintThatTheLibraryTextCallsFor) {
  constexpr std::string_view rejected =
      " \u2014 TWS/Gateway may have rejected the connection (duplicate client_id, or handshake "
      "failed). Check that TWS is running and API connections are enabled.";
  constexpr std::string_view not_running =
      " \u2014 is TWS/Gateway running and accepting API connections?";
  struct Case {
    std::string_view text;
    std::string_view hint;
  };
  // Hints are picked by case-sensitive substrings of the library text. The two handshake failures
  // and lowercase "connection reset" get the rejected hint, "Connection refused" and "No
  // connection could be made" get the running hint, and anything else gets none.
  const Case cases[] = {
      {"TWS closed the connection during the handshake: failed to fill whole buffer", rejected},
      {"reading from TWS failed during the handshake: connection reset", rejected},
      {"could not connect to 127.0.0.1:1: Connection refused", not_running},
      {"No connection could be made", not_running},
      {"connection reset, then Connection refused", rejected},  // the first rule wins
      {"Connection Reset", ""},                                 // the tests are exact
      {"timed out after 100 ms", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const tws::Error error{tws::ErrorCode::HandshakeFailed, 0, std::string(c.text)};
    // The context and the text are joined with ": ", and the hint is appended directly because
    // each hint starts with its own dash.
    EXPECT_EQ(from_tws(error, "Failed to connect", TwsHint::Connection),
              Error::config("Failed to connect: " + std::string(c.text) + std::string(c.hint)));
    // Without TwsHint::Connection no hint is added, even for texts that would get one.
    EXPECT_EQ(from_tws(error, "Failed to place order"),
              Error::config("Failed to place order: " + std::string(c.text)));
  }
}

}  // namespace
}  // namespace quorvex::ibkr
