/*
 * Opens a TWS/Gateway session for the configured account and returns it with a snapshot of its
 * state. It connects with a client id shifted by a process-wide counter, lists the managed
 * accounts, picks the configured one or else the first, and refuses a live account unless
 * allow_live is set. It then loads positions, open orders and the account summary into an
 * AppState, and starts the order update and P&L streams. Finally it wraps the client in a shared
 * IbkrHandle and hands that handle to an IbkrStreamer. Any failing step returns its error and no
 * session.
 */
#include "ibkr/connect.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ibkr/conversions.hpp"
#include "ibkr/handle.hpp"
#include "ibkr/snapshots.hpp"
#include "ibkr/trace.hpp"
#include "ibkr/tws_errors.hpp"
#include "quorvex/debug.hpp"
#include "quorvex/state.hpp"
#include "tws/client.hpp"

namespace quorvex::ibkr {

namespace {

constexpr std::string_view k_default_address = "127.0.0.1:4002";

// Added to the configured client id by every connect of the process, so that a second session
// never takes over the first one's id (TWS would refuse it).
std::atomic<std::int32_t> CLIENT_ID_OFFSET{0};

}  // namespace

Result<BrokerSession> connect(const Config& config) { return connect(config, ConnectOptions{}); }

Result<BrokerSession> connect(const Config& config, const ConnectOptions& options) {
  const std::string address =
      config.broker.gateway_address.value_or(std::string(k_default_address));
  // Widened to 64 bits so that adding the configured id and the offset cannot overflow before the
  // range check. For example, a configured id of 2147483647 on the process's second connect gives
  // 2147483648, which fails. The counter is advanced even when the check then fails.
  const std::int64_t client_id_wide =
      static_cast<std::int64_t>(config.broker.client_id.value_or(k_default_client_id)) +
      CLIENT_ID_OFFSET.fetch_add(1);
  if (client_id_wide > std::numeric_limits<std::int32_t>::max() ||
      client_id_wide < std::numeric_limits<std::int32_t>::min()) {
    return std::unexpected(Error::config(fmt::format(
        "client_id {} leaves the range of TWS client ids after this process's {} earlier "
        "connections",
        config.broker.client_id.value_or(k_default_client_id),
        client_id_wide - config.broker.client_id.value_or(k_default_client_id))));
  }
  const auto client_id = static_cast<int>(client_id_wide);

  Diagnostics& diagnostics = *options.diagnostics;
  progress_line(diagnostics, "[ibkr] connecting to {} with client_id={}", address, client_id);
  tws::ConnectOptions tws_options;
  tws_options.answer_timeout = options.answer_timeout;
  // Whatever TWS sends that cannot be read is left out of the reports: say so.
  tws_options.on_bad_message = [diagnostics = options.diagnostics](const tws::Notice& notice) {
    trace(*diagnostics, "[ibkr] TWS message skipped ({}): {}", notice.code, notice.text);
  };
  auto connected = tws::Client::connect(address, client_id, tws_options);
  if (!connected) {
    return std::unexpected(from_tws(
        connected.error(),
        fmt::format("Failed to connect to TWS/Gateway at {} (client_id={})", address, client_id),
        TwsHint::Connection));
  }
  // Kept in a shared_ptr because it is passed on to the IbkrHandle below, which the streamer also
  // holds.
  auto client = std::make_shared<tws::Client>(std::move(*connected));
  progress_line(diagnostics, "[ibkr] connected successfully (server_version={})",
                client->server_version());

  auto managed = client->managed_accounts();
  if (!managed) {
    return std::unexpected(from_tws(managed.error(), "Failed to get managed accounts"));
  }
  // An empty list leaves no account to pick, so this is reported as a configuration error rather
  // than a TWS error.
  if (managed->empty()) {
    return std::unexpected(Error::config("No managed accounts returned by TWS"));
  }
  AccountsEvent accounts;
  for (const std::string& id : *managed) {
    accounts.accounts.push_back(account_from_ibkr(id));
  }
  const std::optional<std::string>& configured = config.account.id;
  // A configured account that TWS does not manage is refused, and the error carries the list of
  // managed accounts.
  if (configured && std::find(managed->begin(), managed->end(), *configured) == managed->end()) {
    return std::unexpected(unknown_account_error(*configured, accounts.accounts));
  }
  // Without a configured account the first managed one is used; for example, managed [A, B] and no
  // id gives A.
  const std::string current_id = configured ? *configured : managed->front();
  accounts.current = account_from_ibkr(current_id);
  AppState state(options.diagnostics);
  state.apply(std::move(accounts));

  // Checked before any positions or orders are fetched, so a live account without allow_live stops
  // here with nothing loaded.
  if (auto guard = guard_live_account(current_id, config.account.allow_live); !guard) {
    return std::unexpected(std::move(guard.error()));
  }

  auto positions = fetch_positions(*client, current_id, diagnostics);
  if (!positions) {
    return std::unexpected(std::move(positions.error()));
  }
  // An empty list produces no event at all, and the same holds for orders below.
  if (!positions->empty()) {
    state.apply(PositionsEvent{current_id, std::move(*positions)});
  }
  auto orders = fetch_open_orders(*client, current_id, diagnostics);
  if (!orders) {
    return std::unexpected(std::move(orders.error()));
  }
  if (!orders->empty()) {
    state.apply(OrdersEvent{current_id, std::move(*orders)});
  }
  auto metrics = fetch_account_summary(*client, current_id);
  if (!metrics) {
    return std::unexpected(std::move(metrics.error()));
  }
  // metrics holds an optional summary; when the optional is empty, no metrics event is applied.
  if (*metrics) {
    state.apply(AccountMetricsEvent{current_id, std::move(**metrics)});
  }

  // The streams start only after every snapshot has loaded; a failure here discards the session
  // built so far.
  auto order_updates = client->order_updates();
  if (!order_updates) {
    return std::unexpected(from_tws(order_updates.error(), "Failed to start order update stream"));
  }
  auto pnl = client->pnl(current_id);
  if (!pnl) {
    return std::unexpected(from_tws(pnl.error(), "Failed to start P&L stream"));
  }

  // Starts false and is shared by pointer with the handle.
  auto shutdown = std::make_shared<std::atomic<bool>>(false);
  auto handle = std::make_shared<IbkrHandle>(std::move(client), current_id, shutdown,
                                             config.account.allow_live, options.diagnostics);
  auto streamer = std::make_unique<IbkrStreamer>(std::move(*order_updates), std::move(*pnl), handle,
                                                 options.timings);
  return BrokerSession{std::move(state), std::move(handle), std::move(streamer)};
}

}  // namespace quorvex::ibkr
