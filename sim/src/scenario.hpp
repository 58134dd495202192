#pragma once

// The scenario: everything the simulated platform knows and every way it may misbehave, read
// from one JSON file. sim/README.md describes the file for users.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json_text.hpp"

namespace quorvex::sim {

// Push message types the simulator can put in a connection's opening burst.
inline constexpr std::string_view k_accounts = "ACCOUNTS";
inline constexpr std::string_view k_account_switched = "ACCOUNT_SWITCHED";
inline constexpr std::string_view k_account_metrics = "ACCOUNT_METRICS";
inline constexpr std::string_view k_positions = "POSITIONS";
inline constexpr std::string_view k_orders = "ORDERS";
inline constexpr std::string_view k_instruments = "INSTRUMENTS";
inline constexpr std::string_view k_user_settings = "USER_SETTINGS";
inline constexpr std::string_view k_default_routes = "DARO_DEFAULT_BROKERAGE_ROUTING";
inline constexpr std::string_view k_short_locate_destinations = "SHORT_LOCATE_DESTINATIONS";
inline constexpr std::string_view k_short_locate_orders = "SHORT_LOCATE_ORDER";
// Pushed only in answer to a request.
inline constexpr std::string_view k_quote = "QUOTE";
inline constexpr std::string_view k_trade = "TRADE";
inline constexpr std::string_view k_short_locate_status = "SHORT_LOCATE_STATUS";
// The message a client sends to change its settings.
inline constexpr std::string_view k_save_user_settings = "SAVE_USER_SETTINGS";

// What the locate desk does with a newly issued short locate.
enum class LocateAnswer {
  Offer,   // offers the whole quantity at `rate` per share
  Reject,  // rejects it
  Expire,  // lets the inquiry expire without an offer
  None,    // leaves it waiting for a price
};

struct ShortLocateData {
  std::optional<Json> destinations;  // destination codes; absent: no such message is sent
  std::optional<Json> requests;      // short-locate orders; absent: no such message is sent
  LocateAnswer answer = LocateAnswer::Offer;
  double rate = 0.01;                  // offered price per share
  std::chrono::milliseconds after{0};  // the desk's answer comes this long after the inquiry
  std::chrono::milliseconds offer{15 * 60 * 1000};  // how long an offer stands before it expires
};

struct Account {
  std::string id;               // the "id" member as text: what switch requests and sessions name
  Json info;                    // the platform's description, sent in ACCOUNTS as written
  std::optional<Json> metrics;  // the "allMetrics" of ACCOUNT_METRICS; absent: none sent
  Json positions = Json::array();
  Json orders = Json::array();
  // Replaces the scenario-wide short-locate data while this account is current.
  std::optional<ShortLocateData> short_locate;
  // ORDERS bodies pushed, as written, for an order-history request; absent: one ORDERS message
  // with the account's orders created within the requested window.
  std::optional<Json> history;
};

struct LoginPageConfig {
  std::optional<std::string> csrf_token;  // absent: the page carries no CSRF tag
  std::vector<std::string> set_cookies;   // Set-Cookie lines of the page
};

enum class LoginAnswer {
  Check,    // success when the posted user name and password match the scenario's
  Success,  // success whatever was posted
  Failure,  // the failure answer (or `body`)
  Raw,      // `body`, a text, sent as it is
  Huge,     // a failure answer padded to `bytes`
  Nested,   // arrays nested `depth` deep
};

struct LoginConfig {
  LoginAnswer answer = LoginAnswer::Check;
  int status = 200;
  std::optional<Json> body;  // Success/Failure: the JSON answer; Raw: the text
  std::string content_type;  // empty: JSON, or HTML for Raw
  std::size_t bytes = 8 * 1024 * 1024;
  std::size_t depth = 100'000;
  std::vector<std::string> set_cookies;  // added to the session cookie on success
  std::optional<std::string> location;   // a Location header on the answer, whatever it is
};

struct SwitchConfig {
  int status = 200;  // 400 or above: the switch is refused and nothing changes
  std::string body;
  std::vector<std::string> set_cookies;
};

// One step of an order's life after it was taken: its new status, pushed after a wait.
struct OrderStep {
  std::string status;                  // as the platform writes it: "WORKING", "FILLED", ...
  std::chrono::milliseconds after{0};  // since the previous step (the first: since the entry)
  std::optional<double> fill;          // quantity this step fills; "FILLED" without it: the rest
  std::optional<double> price;         // the fill's price; absent: the limit price, else the quote
  std::optional<std::string> reason;   // the order's "rejectReason"
};

// How the platform answers an order.
struct OrderAnswer {
  int status = 200;  // 400 or above: refused with `reason`; nothing is kept or pushed
  std::string reason = "Order rejected";
  // None: taken, and never pushed.
  std::vector<OrderStep> steps{
      OrderStep{.status = "WORKING", .after = {}, .fill = {}, .price = {}, .reason = {}}};
};

struct OrderEntryConfig {
  int precheck_status = 200;  // 400 or above: every pre-check is refused
  OrderAnswer answer;         // for every order whose symbol has no answer of its own
  std::map<std::string, OrderAnswer, std::less<>> by_symbol;

  const OrderAnswer& answer_for(std::string_view symbol) const;
};

// How the platform answers a cancel of a working order.
struct OrderCancelConfig {
  int status = 200;  // 400 or above: refused with `reason`; nothing changes
  std::string reason = "Cancel rejected";
  bool push = true;                    // false: answered, but the order stays working, unpushed
  std::chrono::milliseconds after{0};  // the order is cancelled and pushed this long after
};

struct OrderHistoryConfig {
  int status = 200;            // 400 or above: every history request is refused
  bool close_channel = false;  // close the session's push channels after the history pushes
};

enum class UpgradeAnswer {
  Accept,        // a proper push channel
  Close,         // accept, then close at once
  Http200,       // a plain 200 page instead of 101
  BadAccept,     // 101 with a wrong Sec-WebSocket-Accept
  RedirectLoop,  // 302 to the same URL, every time
};

struct PushConfig {
  UpgradeAnswer upgrade = UpgradeAnswer::Accept;
  std::optional<std::string> redirect_location;  // absent: the request's own URL
  std::chrono::milliseconds first_frame_delay{0};
  std::vector<std::string> burst;         // message types of the opening burst, in order
  bool batch = false;                     // the whole burst in one WebSocket message
  bool other_accounts_data = false;       // also metrics, positions, orders of the other accounts
  std::optional<std::string> split_type;  // message type sent in two pieces; "*" for all
  std::chrono::milliseconds heartbeat{1000};  // zero: no heartbeat
  std::string heartbeat_text = "X";
  std::vector<Json> extra_frames;  // after the burst: a text goes as it is, else an envelope
};

// A message pushed when the simulator receives SIGUSR1.
struct SignalMessage {
  std::optional<std::string> account;  // an account id; absent: each session's current account
  std::string type;                    // the message type, such as "ORDERS"
  Json body;
};

struct Scenario {
  std::string base_path;  // "" or "/name": the path of the login page
  std::string username = "demo";
  std::string password = "demo";
  std::string session_cookie = "JSESSIONID";
  bool require_session = true;  // refuse API and push requests without a session cookie
  bool enforce_csrf = true;     // with a CSRF token, refuse API requests that lack it
  LoginPageConfig login_page;
  LoginConfig login;
  SwitchConfig account_switch;
  std::vector<Account> accounts;
  std::optional<std::string> current_account;
  Json instruments = Json::array();
  Json user_settings = Json::object();
  std::optional<Json> default_routes;
  ShortLocateData short_locate;
  Json quotes = Json::array();  // QUOTE elements, pushed for a quote subscription
  Json trades = Json::array();  // TRADE elements, pushed after the quotes
  OrderEntryConfig order_entry;
  OrderCancelConfig order_cancel;
  OrderHistoryConfig order_history;
  PushConfig push;
  std::vector<SignalMessage> on_signal;  // pushed, in order, for each SIGUSR1

  const Account* find_account(std::string_view id) const;
  Account* find_account(std::string_view id);
  // The short-locate data in force while the account is current.
  ShortLocateData& short_locate_of(Account& account);
  const ShortLocateData& short_locate_of(const Account& account) const;
};

// The burst when the scenario names none: the instruments come before the positions so that
// a client can give positions without a symbol the symbol of their instrument.
std::vector<std::string> default_burst();

// A scenario from its JSON text; the error names the offending member ("push.heartbeatMs: ...").
std::expected<Scenario, std::string> parse_scenario(std::string_view text);
std::expected<Scenario, std::string> load_scenario(const std::string& path);

// An account id as text: a string as it is, a number in its JSON form.
std::string id_text(const Json& id);

}  // namespace quorvex::sim
