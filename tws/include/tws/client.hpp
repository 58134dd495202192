#pragma once

// A blocking client of the TWS API socket protocol, as spoken by Trader Workstation and IB
// Gateway, announcing server versions 100 to 176 and speaking 151 to 176.
//
// Threads: connect() starts two threads per connection, both joined when the connection closes.
// The writer puts requests on the socket in the order they were made, so that no caller waits
// behind a full socket. The reader cuts frames, decodes each message and routes it: answers to
// the request they name (by request id, or for requests without one, to the request waiting for
// that kind of answer), orders not tied to a request to the order-update streams, errors to the
// request they name or else to the notice queue. A message that cannot be decoded is reported as
// a notice (code 508) and skipped: an account summary or market data is told through a Notice
// item and goes on, a P&L stream goes on, a look-up (matching symbols, contract details) ends
// with ErrorCode::BadMessage because its answer would be incomplete. Every public call is
// thread-safe; several threads may use one Client at once, also for requests of the same kind. A
// blocking call waits at most the answer time limit for each answer it needs (ErrorCode::Timeout,
// the connection staying open), and returns at once when the connection ends.
//
// Errors: no call throws. Error texts keep the operating system's wording where it matters to a
// caller: a refused connection says "Connection refused", a connection that ends during the
// handshake says "failed to fill whole buffer", a reset one says "connection reset".

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tws/error.hpp"
#include "tws/messages.hpp"
#include "tws/subscription.hpp"
#include "tws/types.hpp"

namespace tws {

namespace detail {
class Session;
}

// How long a TWS that is alive may take over one answer before the caller gives up on it (a
// dialog open in TWS, a lost link to IB's servers).
inline constexpr std::chrono::milliseconds k_answer_timeout{30'000};

struct ConnectOptions {
  // For the TCP connection to open.
  std::chrono::milliseconds connect_timeout{10'000};
  // From the opened connection until TWS has sent the next valid order id and the account list.
  std::chrono::milliseconds handshake_timeout{30'000};
  // Once the session is ready: the longest wait for each answer a call needs. Callers that read
  // subscriptions themselves get it from Client::answer_timeout().
  std::chrono::milliseconds answer_timeout = k_answer_timeout;
  // Called on the reader thread, with no lock held, for each message that could not be decoded
  // and was skipped (notice 508), before the notice is queued. It must return quickly and must
  // not wait for TWS.
  std::function<void(const Notice&)> on_bad_message;
};

using AccountSummaryUpdate = std::variant<AccountSummary, AccountSummaryEnd, Notice>;
using PositionUpdate = std::variant<Position, PositionEnd>;
using OpenOrdersUpdate = std::variant<OpenOrder, OrderStatus, Notice, OpenOrderEnd>;
using OrderUpdate =
    std::variant<OpenOrder, OrderStatus, ExecutionData, CommissionReport, OrderBound, Notice>;
using CancelOrderUpdate = std::variant<OrderStatus, Notice>;
using MarketDataUpdate = std::variant<TickPrice, TickSize, TickString, TickGeneric, TickReqParams,
                                      MarketDataType, TickSnapshotEnd, Notice>;

// One connection. Move-only; a moved-from Client behaves as a disconnected one.
class Client {
 public:
  // Opens the TCP connection to "host:port" ("[::1]:7497" for IPv6), sends the hello and
  // start-API with `client_id`, and returns once TWS has sent the next valid order id and the
  // managed accounts. When TWS refuses the session (326, client id in use) and closes, the error
  // names TWS's message and the end of data.
  static Result<Client> connect(std::string_view address, int client_id,
                                const ConnectOptions& options = {});

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  // Closes the connection, ends every subscription and joins the reader and writer threads.
  ~Client();

  int server_version() const;
  // TWS's local time text from the handshake, for display.
  std::string connection_time() const;
  int client_id() const;
  // ConnectOptions::answer_timeout of this connection.
  std::chrono::milliseconds answer_timeout() const;
  bool is_connected() const;
  // Closes the connection now; idempotent. Every subscription ends with ErrorCode::NotConnected
  // and later requests fail with it.
  void disconnect();

  // Asks TWS for the account list and waits for it; in TWS's order.
  Result<std::vector<std::string>> managed_accounts();

  // Hands out the next order id: one atomic take from the sequence that TWS's next valid id
  // seeded; ids that TWS reports as used by this client id are skipped.
  int next_order_id();

  // Account summary for `group` ("All" or a group name) and a comma-separated tag list: items,
  // then AccountSummaryEnd, then changed values as TWS re-sends them. Warnings about the request
  // arrive as Notice items; a TWS error ends the subscription. Releasing it sends the cancel.
  Result<Subscription<AccountSummaryUpdate>> account_summary(std::string_view group,
                                                             std::string_view tags);

  // Positions of every account of the login, then PositionEnd, then changes. The protocol has
  // one positions subscription per connection; the library shares it among its subscribers and
  // has TWS send each new subscriber a full list of its own. The last one released sends the
  // cancel (after the end of a list TWS is still sending).
  Result<Subscription<PositionUpdate>> positions();

  // The open orders of every client and of TWS itself: OpenOrder and OrderStatus items (and
  // notices about orders), then OpenOrderEnd, after which the subscription ends.
  Result<Subscription<OpenOrdersUpdate>> all_open_orders();

  // Every order message that arrives from now on: open orders, statuses, executions, commission
  // reports, order bindings and errors about orders (id not a request of this client). Items
  // queue until taken; use try_next() to poll.
  Result<Subscription<OrderUpdate>> order_updates();

  // Account profit and loss updates for `account`. Releasing it sends the cancel.
  Result<Subscription<Pnl>> pnl(std::string_view account, std::string_view model_code = {});

  // Sends the order and returns without waiting for TWS's answer, which arrives on the
  // order-update streams.
  Result<void> place_order(int order_id, const Contract& contract, const NewOrder& order);

  // Sends the cancel and returns its answers: the order's statuses and errors about it (also
  // for a negative id, which TWS answers as not found). The subscription ends after a final
  // status (Cancelled, ApiCancelled, Filled, Inactive) or an error that is not a warning (such as
  // 10147, order not found, or 10148, not cancellable).
  Result<Subscription<CancelOrderUpdate>> cancel_order(
      int order_id, std::string_view manual_order_cancel_time = {});

  // Contract descriptions whose symbol or name starts with `pattern`, in TWS's order.
  Result<std::vector<ContractDescription>> matching_symbols(std::string_view pattern);

  // Every contract matching `contract`, in TWS's order. TWS answers an unknown contract with
  // error 200 (ErrorCode::Tws).
  Result<std::vector<ContractDetails>> contract_details(const Contract& contract);

  // Market data of `contract`: TickReqParams, then ticks as prices and sizes change. Warnings
  // about the request (10167: no live subscription, delayed data follows; farm notices) arrive
  // as Notice items; a TWS error ends the subscription (200 for an unknown contract; 354, 10089
  // or 10168 when the account has no subscription for the data: ask for delayed data with
  // request_market_data_type() and request again). With `snapshot`, the subscription ends after
  // TickSnapshotEnd. Releasing it sends the cancel.
  Result<Subscription<MarketDataUpdate>> market_data(const Contract& contract,
                                                     std::string_view generic_ticks = {},
                                                     bool snapshot = false,
                                                     bool regulatory_snapshot = false);

  // Which data later market-data requests of this connection get (market_data_type::...);
  // sent without an answer. k_delayed gives delayed data where there is no live subscription
  // and live data elsewhere.
  Result<void> request_market_data_type(int type);

  // TWS's clock, seconds since the Unix epoch; a cheap round trip.
  Result<std::int64_t> current_time();

  // Notices not tied to one of this client's requests (farm status, connectivity, errors about
  // orders, and messages the library could not decode, code 508), oldest first; the queue keeps
  // the latest 256.
  std::optional<Notice> poll_notice();

 private:
  explicit Client(std::shared_ptr<detail::Session> session);

  std::shared_ptr<detail::Session> m_session;
};

}  // namespace tws
