#include "dxtrade/connect.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "dxtrade/auth.hpp"
#include "dxtrade/handle.hpp"
#include "dxtrade/http.hpp"
#include "dxtrade/login.hpp"
#include "dxtrade/request_bodies.hpp"
#include "quorvex/debug.hpp"
#include "quorvex/state.hpp"

namespace quorvex::dxtrade {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t k_rest_response_shown = 200;

// At most `count` characters (code points) of UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
      ++i;
    }
  }
  return text.substr(0, i);
}

// Reads the push channel for `options.drain`, applying what arrives; a close or read error ends
// it early. Tracking ids in these frames are ignored.
void drain(MessageChannel& socket, AtmosphereReader& frames, AppState& state,
           const ConnectOptions& options) {
  set_read_timeout(socket, options.drain_read_timeout);
  const auto began = Clock::now();
  while (Clock::now() - began < options.drain) {
    ChannelRead got = socket.read();
    if (got.kind == ChannelRead::Kind::Closed || got.kind == ChannelRead::Kind::Failed) {
      break;
    }
    if (got.kind != ChannelRead::Kind::Text) {
      continue;
    }
    AtmosphereFrame frame = frames.read(got.text);
    for (DxTradeMessage& message : frame.messages) {
      apply_message(state, std::move(message));
    }
  }
  set_read_timeout(socket, options.windows.read_timeout);
}

// The accounts the push channel reported: the list, and the current account when the list lacks
// it.
std::vector<Account> accounts_of_login(const AppState& state) {
  std::vector<Account> accounts = state.accounts;
  if (state.current_account &&
      std::none_of(accounts.begin(), accounts.end(),
                   [&](const Account& a) { return a.id == state.current_account->id; })) {
    accounts.push_back(*state.current_account);
  }
  return accounts;
}

// Whether the platform has the account `id`: the accounts the push channel reported decide when it
// reported any, and an account among them that the switch refused still exists. Without any, a
// switch answered "not found" says the platform does not have it; any other answer leaves it open.
bool platform_has_account(const AppState& state, std::string_view id, int switch_status) {
  const std::vector<Account> accounts = accounts_of_login(state);
  if (std::any_of(accounts.begin(), accounts.end(), [&](const Account& a) { return a.id == id; })) {
    return true;
  }
  constexpr int k_not_found = 404;
  return accounts.empty() && switch_status != k_not_found;
}

struct PushChannel {
  AppState state;
  std::string tracking_id;
  std::unique_ptr<MessageChannel> socket;
  AtmosphereReader frames;
};

// Switches the platform to `target`, lets the push channel report it, and opens a new push
// channel when the account changed, keeping the short-locate data the new one does not report.
Result<void> select_account(HttpTransport& agent, const std::string& base_url,
                            const std::string& csrf_token, const std::string& target,
                            CookieJar& jar, PushChannel& push, const ConnectOptions& options) {
  const std::optional<std::string> current = push.state.current_account_id();
  const bool needs_new_ws = !current || *current != target;
  progress_line(*options.diagnostics,
                "[connect] Account switch: target={}, current={}, needs_new_ws={}", target,
                debug_repr(current), needs_new_ws);
  progress_line(
      *options.diagnostics, "[connect] Pre-drain short locate: {} destinations, {} requests",
      push.state.short_locate_destinations.size(), push.state.short_locate_requests.size());

  // A refusal is reported by the switch itself and does not stop the login.
  Result<HttpResponse> switched =
      send_account_switch(agent, base_url, csrf_token, target, jar, *options.diagnostics);
  if (!switched) {
    return std::unexpected(std::move(switched.error()));
  }

  std::this_thread::sleep_for(options.switch_pause);
  drain(*push.socket, push.frames, push.state, options);
  progress_line(
      *options.diagnostics, "[connect] Post-drain short locate: {} destinations, {} requests",
      push.state.short_locate_destinations.size(), push.state.short_locate_requests.size());
  if (!platform_has_account(push.state, target, switched->status)) {
    return std::unexpected(unknown_account_error(target, accounts_of_login(push.state)));
  }

  if (needs_new_ws) {
    std::vector<std::string> saved_destinations = push.state.short_locate_destinations;
    std::vector<ShortLocateRequest> saved_requests = push.state.short_locate_requests;
    progress_line(*options.diagnostics,
                  "[connect] Saved {} destinations and {} locates before new WS",
                  saved_destinations.size(), saved_requests.size());
    (void)push.socket->close();  // the platform may have closed it already
    push.socket.reset();

    Result<HandshakeResult> fresh = handshake(base_url, jar.to_header_string(), options.windows,
                                              options.channel_limits, options.diagnostics);
    if (!fresh) {
      return std::unexpected(std::move(fresh.error()));
    }
    push = PushChannel{std::move(fresh->state), std::move(fresh->tracking_id),
                       std::move(fresh->socket), std::move(fresh->frames)};
    progress_line(*options.diagnostics, "[connect] New WS handshake: {} destinations, {} requests",
                  push.state.short_locate_destinations.size(),
                  push.state.short_locate_requests.size());

    if (push.state.short_locate_destinations.empty() && !saved_destinations.empty()) {
      debug_log(*options.diagnostics,
                "[connect] Merging {} saved short locate destinations from pre-switch WS",
                saved_destinations.size());
      push.state.short_locate_destinations = std::move(saved_destinations);
    }
    if (push.state.short_locate_requests.empty() && !saved_requests.empty()) {
      debug_log(*options.diagnostics,
                "[connect] Merging {} saved short locate requests from pre-switch WS",
                saved_requests.size());
      push.state.short_locate_requests = std::move(saved_requests);
    }
  }
  progress_line(*options.diagnostics, "[connect] Final short locate: {} destinations, {} requests",
                push.state.short_locate_destinations.size(),
                push.state.short_locate_requests.size());
  return {};
}

// Refuses the platform's current account unless it is a paper account, and also the configured
// account when the switch left another one current: the handle addresses the configured account,
// so a refused switch must not open a way to a live one.
Result<void> refuse_live_account(const AppState& state,
                                 const std::optional<std::string>& configured) {
  if (!state.current_account) {
    return std::unexpected(Error::live_account_guard("unknown", std::nullopt));
  }
  if (state.current_account->paper_money != std::optional<bool>(true)) {
    return std::unexpected(
        Error::live_account_guard(state.current_account->id, state.current_account->paper_money));
  }
  if (configured && *configured != state.current_account->id) {
    const auto listed = std::find_if(state.accounts.begin(), state.accounts.end(),
                                     [&](const Account& a) { return a.id == *configured; });
    const std::optional<bool> paper =
        listed != state.accounts.end() ? listed->paper_money : std::nullopt;
    if (paper != std::optional<bool>(true)) {
      return std::unexpected(Error::live_account_guard(*configured, paper));
    }
  }
  return {};
}

// Each account's paperMoney as the push channel reported it, for the handle's guard. An account
// reported twice (listed, and as the current one) is paper only when both reports say so, and
// live when either does.
std::map<std::string, std::optional<bool>> paper_money_of(const AppState& state) {
  std::map<std::string, std::optional<bool>> flags;
  const auto note = [&flags](const Account& account) {
    const auto [entry, added] = flags.try_emplace(account.id, account.paper_money);
    if (added) {
      return;
    }
    const std::optional<bool> earlier = entry->second;
    const std::optional<bool> later = account.paper_money;
    if (earlier == false || later == false) {
      entry->second = false;
    } else if (earlier != later) {
      entry->second = std::nullopt;
    }
  };
  for (const Account& account : state.accounts) {
    note(account);
  }
  if (state.current_account) {
    note(*state.current_account);
  }
  return flags;
}

std::optional<std::string> stock_route_of(const AppState& state, const std::string& account_id) {
  const auto routes = state.default_routes.find(account_id);
  if (routes == state.default_routes.end()) {
    return std::nullopt;
  }
  const auto stock = routes->second.find("STOCK");
  if (stock == routes->second.end()) {
    return std::nullopt;
  }
  return stock->second;
}

// The user settings as a REST call, for when the push channel cannot take them. Its failure only
// warns: the route is a convenience, not a condition of the login.
void put_user_settings(HttpTransport& agent, const std::string& base_url,
                       const std::string& csrf_token, const CookieJar& jar, const std::string& key,
                       const std::string& value, Diagnostics& diagnostics) {
  const HttpRequest request{
      .method = "PUT",
      .url = base_url + "/api/userSettings",
      .headers = {{"Content-Type", "application/json; charset=UTF-8"},
                  {"X-CSRF-Token", csrf_token},
                  {"Cookie", jar.to_header_string()}},
      .body = user_settings_body(key, value),
  };
  Result<HttpResponse> response = agent.send(request);
  if (response && response->status >= 400) {
    response = std::unexpected(status_error(*response));
  }
  if (!response) {
    notice_line(diagnostics, "[connect] WARNING: Could not set default stock route via REST: {}",
                response.error().message());
    return;
  }
  Result<std::string> body = response->text();
  debug_log(diagnostics, "[connect] userSettings REST response: {}",
            first_characters(body ? *body : std::string(), k_rest_response_shown));
}

// Makes sure the platform has a stock route for the target account; returns the route the handle
// keeps.
std::optional<std::string> ensure_stock_route(HttpTransport& agent, const std::string& base_url,
                                              const std::string& csrf_token, const CookieJar& jar,
                                              const std::optional<std::string>& target,
                                              PushChannel& push, const ConnectOptions& options) {
  const AppState& state = push.state;
  std::optional<std::string> route;
  if (state.current_account) {
    route = stock_route_of(state, state.current_account->id);
  }
  const bool has_user_route = state.has_user_route();
  debug_log(*options.diagnostics, "[connect] default_stock_route={} user_has_stock_route={}",
            debug_repr(route), has_user_route);
  if (!target || has_user_route) {
    return route;
  }

  const std::string value = stock_route_of(state, *target).value_or("SMART");
  const std::string key = fmt::format("DEFAULT_ORDER_ROUTE_{} STOCK", *target);
  debug_log(*options.diagnostics,
            "[connect] USER_SETTINGS missing STOCK route \u2014 setting {}={}", key, value);
  const std::string message = save_user_settings_message(key, value);
  debug_log(*options.diagnostics, "[ws] Writing user settings: {}", message);
  if (Result<void> written = push.socket->write_text(message); written) {
    debug_log(*options.diagnostics, "[connect] Sent SAVE_USER_SETTINGS via WS for STOCK route");
    std::this_thread::sleep_for(options.after_settings_write);
  } else {
    debug_log(*options.diagnostics,
              "[connect] WS settings write failed: {} \u2014 trying REST fallback",
              written.error().display());
    put_user_settings(agent, base_url, csrf_token, jar, key, value, *options.diagnostics);
  }
  return route ? route : std::optional<std::string>(value);
}

}  // namespace

Result<BrokerSession> connect(const Config& config) { return connect(config, ConnectOptions{}); }

Result<BrokerSession> connect(const Config& config, const ConnectOptions& options) {
  const std::string base_url = normalize_base_url(config.broker.base_url);
  if (Result<void> safe = check_base_url(base_url); !safe) {
    return std::unexpected(std::move(safe.error()));
  }
  Result<std::shared_ptr<HttpTransport>> agent = make_http_agent(options.http_limits);
  if (!agent) {
    return std::unexpected(std::move(agent.error()));
  }
  HttpTransport& http = **agent;

  Result<Credentials> credentials = load_credentials(options.credentials);
  if (!credentials) {
    return std::unexpected(std::move(credentials.error()));
  }

  CookieJar jar;
  Result<std::string> csrf_token = load_login_page(http, base_url, jar);
  if (!csrf_token) {
    return std::unexpected(std::move(csrf_token.error()));
  }
  if (Result<void> logged_in = log_in(http, base_url, *credentials, jar); !logged_in) {
    return std::unexpected(std::move(logged_in.error()));
  }

  Result<HandshakeResult> opened = handshake(base_url, jar.to_header_string(), options.windows,
                                             options.channel_limits, options.diagnostics);
  if (!opened) {
    return std::unexpected(std::move(opened.error()));
  }
  PushChannel push{std::move(opened->state), std::move(opened->tracking_id),
                   std::move(opened->socket), std::move(opened->frames)};

  const std::optional<std::string> target =
      config.account.id ? config.account.id : push.state.current_account_id();
  if (target) {
    if (Result<void> selected =
            select_account(http, base_url, *csrf_token, *target, jar, push, options);
        !selected) {
      return std::unexpected(std::move(selected.error()));
    }
  }

  if (!config.account.allow_live) {
    if (Result<void> allowed = refuse_live_account(push.state, config.account.id); !allowed) {
      return std::unexpected(std::move(allowed.error()));
    }
  }

  std::optional<std::string> stock_route =
      ensure_stock_route(http, base_url, *csrf_token, jar, target, push, options);

  std::optional<std::string> account_id =
      config.account.id ? config.account.id : push.state.current_account_id();
  auto handle = std::make_shared<DxTradeHandle>(DxTradeHandle::Fields{
      .base_url = base_url,
      .csrf_token = std::move(*csrf_token),
      .tracking_id = std::move(push.tracking_id),
      .default_stock_route = std::move(stock_route),
      .agent = std::move(*agent),
      .cookies = std::move(jar),
      .current_account_id = std::move(account_id),
      .allow_live = config.account.allow_live,
      .paper_money = paper_money_of(push.state),
      .diagnostics = options.diagnostics,
  });
  return BrokerSession{
      .state = std::move(push.state),
      .handle = std::move(handle),
      .streamer = std::make_unique<DxTradeStreamer>(std::move(push.socket), std::chrono::seconds(5),
                                                    std::move(push.frames)),
  };
}

}  // namespace quorvex::dxtrade
