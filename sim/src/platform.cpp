/*
 * Models the trading platform behind its HTTP API and its push channel. handle() matches the
 * base-relative path against a fixed route table and finds or creates the caller's session from
 * the session cookie; for guarded routes it checks the session and the CSRF token, then calls one
 * member handler. Handlers read and change the scenario's accounts, orders, positions and locate
 * requests in place, and push Atmosphere-framed envelopes to the weak sinks that open_channel
 * registers per session once upgrade() has handed back a session id. Delayed effects such as
 * fills, cancels and locate answers go through schedule(); the callback set by on_step_scheduled
 * learns each due time, and run_due_steps must be called to run them.
 */
#include "platform.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <tuple>
#include <utility>

#include "atmosphere.hpp"
#include "trading.hpp"

namespace quorvex::sim {
namespace {

// This is compared with the path after the base path is stripped, so the channel answers both with
// and without the scenario's base prefix.
constexpr std::string_view k_push_path = "/client/connector";
// This is the key of the shared session used when the scenario does not require login. It cannot
// clash with a logged-in session, whose ids are upper-case hex and so never contain 'g', 'u', 's'
// or 't'.
constexpr std::string_view k_guest_session = "guest";

// Fills 16 bytes from four 32-bit draws, each spread lowest byte first: a draw of 0x11223344
// yields 44 33 22 11.
std::array<std::uint8_t, 16> random_bytes() {
  std::random_device device;
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::uint32_t word = device();
    for (std::size_t j = 0; j < 4; ++j) {
      bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
    }
  }
  return bytes;
}

// Produces 32 upper-case hex characters, two per random byte. The result serves as the session
// cookie value and as the key in m_sessions.
std::string session_id() {
  std::string id;
  for (const std::uint8_t byte : random_bytes()) {
    id += fmt::format("{:02X}", byte);
  }
  return id;
}

// A version-4 UUID in lower-case hex: the form of an Atmosphere tracking id.
std::string uuid_v4() {
  std::array<std::uint8_t, 16> bytes = random_bytes();
  // Sets the version nibble to 4 and the variant bits to 10. For example, a byte 6 of 0xA7 becomes
  // 0x47, and a byte 8 of 0xF3 becomes 0xB3.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping of hex digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      text += '-';
    }
    text += fmt::format("{:02x}", bytes[i]);
  }
  return text;
}

// Returns wall-clock milliseconds since the Unix epoch. These feed the opening message's server
// time and the order and locate timestamps.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// {"type":…,"accountId":…,"body":…}; without an account id the member is left out.
std::string envelope(std::string_view type, const Json* account_id, const Json& body) {
  // With the ordered JSON type, the members go out in the order type, accountId, body.
  Json message = Json::object();
  message["type"] = type;
  if (account_id != nullptr) {
    message["accountId"] = *account_id;
  }
  message["body"] = body;
  return compact(message);
}

std::string envelope(std::string_view type, const Json& body) {
  return envelope(type, nullptr, body);
}

// When a token is given, it is placed in a meta tag named csrf. upgrade's Http200 answer passes no
// token, so that page has no tag.
std::string login_page_html(const std::optional<std::string>& csrf_token) {
  std::string csrf_tag;
  if (csrf_token) {
    csrf_tag = fmt::format("<meta name=\"csrf\" content=\"{}\">\n", *csrf_token);
  }
  return fmt::format(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n{}"
      "<title>Quorvex Sim</title>\n</head>\n<body>\n<h1>Quorvex Sim</h1>\n"
      "<p>A local DXtrade-compatible platform for tests and demos.</p>\n</body>\n</html>\n",
      csrf_tag);
}

Json login_failure_body() {
  return Json{{"loginInfoTO",
               Json{{"successful", false}, {"errorMessage", "Invalid username or password"}}}};
}

// Pads the string member so the whole body is exactly `bytes` long when that exceeds the 49 bytes
// of fixed text. A request for 1000 gives 951 'x' characters; 49 or less gives the 49-byte body
// with empty padding.
std::string huge_body(std::size_t bytes) {
  const std::string head = R"({"loginInfoTO":{"successful":false},"padding":")";
  const std::string tail = "\"}";
  const std::size_t fixed = head.size() + tail.size();
  return head + std::string(bytes > fixed ? bytes - fixed : 0, 'x') + tail;
}

// A depth of 3 gives "[[[]]]", and a depth of 0 gives an empty body.
std::string nested_body(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// {"error": message}, as the platform refuses a request.
Reply error_reply(int status, std::string_view message) {
  return Reply::json(status, compact(Json{{"error", message}}));
}

// The account id as the scenario wrote it (a string or a number), for envelopes.
const Json* wire_id(const Account& account) { return &account.info.at("id"); }

// The types whose envelope names the account, as the platform sends them.
bool names_account(std::string_view type) {
  // Only these types carry accountId in pushed signal messages; every other type is sent without
  // it.
  return type == k_account_metrics || type == k_positions || type == k_orders ||
         type == k_account_switched;
}

}  // namespace

// Holds per-login state. Channels are held weakly, so a closed connection's sink is not kept alive
// here; expired entries are pruned when a channel opens and on every push. current_account and
// user_settings start as copies of the scenario's values and then change per session.
struct Platform::Session {
  std::string id;
  std::optional<std::string> current_account;
  Json user_settings;
  std::vector<std::weak_ptr<PushSink>> channels;
};

// One row of the routing table. needs_session makes handle() answer 401 without a session, and 403
// on a bad CSRF token, before answer is called.
struct Platform::Route {
  std::string_view method;
  std::string_view path;  // below the base path
  bool needs_session;
  Reply (Platform::*answer)(const Request&, Session*);
};

Platform::Platform(Scenario scenario) : m_scenario(std::move(scenario)) {}

Platform::~Platform() = default;

bool Platform::is_push_path(std::string_view path) const {
  return relative_path(path) == k_push_path;
}

// Routes are matched on path first, then on method. A known path with another method gives 405
// with an Allow header; an unknown path gives 404.
Reply Platform::handle(const Request& request) {
  // Each operation of the platform is one line here.
  static constexpr Route k_routes[] = {
      {"GET", "/", false, &Platform::login_page},
      {"POST", "/api/auth/login", false, &Platform::login},
      {"POST", "/api/accounts/switch", true, &Platform::switch_account},
      {"PUT", "/api/userSettings", true, &Platform::put_user_settings},
      {"POST", "/api/prospectiveMetrics/orders/single", true, &Platform::precheck_order},
      {"POST", "/api/orders/single", true, &Platform::place_order},
      {"DELETE", "/api/orders/cancel", true, &Platform::cancel_order},
      {"POST", "/api/positions/close", true, &Platform::close_position},
      {"GET", "/api/suggest", true, &Platform::suggest},
      {"GET", "/api/instruments/info", true, &Platform::instrument_info},
      {"PUT", "/api/instruments/subscribeInstrumentSymbols", true,
       &Platform::subscribe_instruments},
      {"PUT", "/api/marketdata", true, &Platform::subscribe_quotes},
      {"POST", "/api/orders/historyToOrders", true, &Platform::order_history},
      {"POST", "/api/shortlocate/issue", true, &Platform::issue_short_locate},
      {"POST", "/api/shortlocate/accept", true, &Platform::accept_short_locate},
      {"POST", "/api/shortlocate/decline", true, &Platform::decline_short_locate},
  };

  const std::string path = relative_path(request.path());
  const Route* route = nullptr;
  std::string allowed;
  for (const Route& candidate : k_routes) {
    if (candidate.path != path) {
      continue;
    }
    // Collects every method listed for the path, comma-separated, for the Allow header.
    allowed += allowed.empty() ? "" : ", ";
    allowed += candidate.method;
    if (candidate.method == request.method) {
      route = &candidate;
    }
  }
  if (route == nullptr) {
    if (allowed.empty()) {
      return Reply::json(404, R"({"error":"Not found"})");
    }
    Reply reply = Reply::json(405, R"({"error":"Method not allowed"})");
    reply.headers.emplace_back("Allow", allowed);
    return reply;
  }

  // The session is looked up for every route, so with require_session off even the login page
  // creates the guest session. Unguarded handlers may receive null.
  Session* session = find_session(request);
  if (route->needs_session) {
    if (session == nullptr) {
      return Reply::json(401, R"({"error":"Not logged in"})");
    }
    // CSRF is checked only after the session, so a request lacking both gets 401, not 403.
    if (!csrf_accepted(request)) {
      return Reply::json(403, R"({"error":"Invalid CSRF token"})");
    }
  }
  // Calls the matched handler through its member pointer on this platform.
  return (this->*route->answer)(request, session);
}

// Without a session the upgrade is refused with 401. Otherwise only Accept and Close hand back the
// session id; the other scenario answers put a reply that does not complete the handshake into
// refusal.
UpgradeVerdict Platform::upgrade(const Request& request) {
  UpgradeVerdict verdict;
  const Session* session = find_session(request);
  if (session == nullptr) {
    verdict.refusal = Reply::json(401, R"({"error":"Not logged in"})");
    verdict.refusal.close = true;
    return verdict;
  }
  switch (m_scenario.push.upgrade) {
    case UpgradeAnswer::Accept:
    case UpgradeAnswer::Close:
      verdict.session_id = session->id;
      break;
    case UpgradeAnswer::Http200:
      verdict.refusal = Reply::text(200, login_page_html(std::nullopt), "text/html");
      break;
    case UpgradeAnswer::BadAccept:
      // Answers 101 with a fixed Sec-WebSocket-Accept instead of one derived from the client's
      // key, so a client that checks that header fails the handshake.
      verdict.refusal.status = 101;
      verdict.refusal.headers = {{"Upgrade", "websocket"},
                                 {"Connection", "Upgrade"},
                                 {"Sec-WebSocket-Accept", "AAAAAAAAAAAAAAAAAAAAAAAAAAA="}};
      break;
    case UpgradeAnswer::RedirectLoop:
      verdict.refusal = redirect_to_itself(request);
      break;
  }
  // close is set for every outcome, including Accept and Close, where refusal is otherwise left as
  // a default Reply.
  verdict.refusal.close = true;
  return verdict;
}

// Registers a channel for a known session and plans what it receives: an opening message with a
// fresh tracking id, then the burst, then the scenario's extra frames, plus the framed heartbeat
// text and its period. An unknown session, or the Close answer, gives a plan that only closes.
PushPlan Platform::open_channel(const std::string& session_id, std::weak_ptr<PushSink> sink) {
  PushPlan plan;
  const auto found = m_sessions.find(session_id);
  if (found == m_sessions.end() || m_scenario.push.upgrade == UpgradeAnswer::Close) {
    plan.close_at_once = true;
    return plan;
  }
  Session& session = found->second;
  // Drops the sinks of connections already gone before adding this one, so the list does not grow
  // with every reconnect.
  std::erase_if(session.channels, [](const auto& channel) { return channel.expired(); });
  session.channels.push_back(std::move(sink));

  const PushConfig& config = m_scenario.push;
  plan.first_frame_delay = config.first_frame_delay;
  plan.heartbeat_period = config.heartbeat;
  // The heartbeat text is sent framed as "<length>|<text>"; the same text also travels unframed as
  // the padding of the opening message.
  plan.heartbeat = length_prefixed(config.heartbeat_text);

  const std::string opening = length_prefixed(
      opening_message(uuid_v4(), now_ms(), config.heartbeat, config.heartbeat_text));
  // The burst is built from the session's current account and settings as they stand at this
  // moment.
  const auto messages = burst_messages(session);
  if (config.batch) {
    // The opening message ends in "|"; the messages after it need one between each other, as
    // clients cut a text at every "|".
    std::string text = opening;
    // For messages "ab" and "c", the text ends "…|2|ab|1|c": the opening's own trailing "|"
    // separates it from the first message.
    for (std::size_t i = 0; i < messages.size(); ++i) {
      if (i > 0) {
        text += '|';
      }
      text += length_prefixed(messages[i].second);
    }
    plan.burst.push_back(std::move(text));
  } else {
    plan.burst.push_back(opening);
    for (const auto& [type, message] : messages) {
      std::string framed = length_prefixed(message);
      // A split_type of "*" splits every message. Otherwise only messages of the named type go out
      // as two halves, each a separate burst entry.
      if (config.split_type == "*" || config.split_type == type) {
        auto [first, second] = split_in_two(framed);
        plan.burst.push_back(std::move(first));
        plan.burst.push_back(std::move(second));
      } else {
        plan.burst.push_back(std::move(framed));
      }
    }
  }
  // Extra frames that are JSON strings go out exactly as written, without a length prefix. Any
  // other value is compacted and framed.
  for (const Json& extra : config.extra_frames) {
    plan.burst.push_back(extra.is_string() ? extra.get<std::string>()
                                           : length_prefixed(compact(extra)));
  }
  return plan;
}

// Handles text a client sends on its channel. Only saveUserSettings messages for a known session
// have an effect; anything else is dropped without reply.
void Platform::receive(const std::string& session_id, std::string_view text) {
  const auto found = m_sessions.find(session_id);
  if (found == m_sessions.end()) {
    return;
  }
  // With exceptions off, invalid JSON gives a discarded value. text_member then finds no type, and
  // the message is ignored.
  const Json message = Json::parse(text, nullptr, false);
  if (text_member(message, "type") != k_save_user_settings) {
    return;  // the platform ignores what it does not understand
  }
  const auto body = message.find("body");
  // The settings go through the same check as the HTTP route, which pushes the merged settings
  // back on success.
  if (body != message.end() && body->is_object() && body->contains("settings")) {
    (void)save_user_settings(found->second, body->at("settings"));  // bad settings are ignored
  }
}

// Strips the base path only at a segment boundary. With base "/dx", "/dx/api/suggest" becomes
// "/api/suggest", "/dx" becomes "/", and "/dxtrade" is left as it is; an empty result becomes "/".
std::string Platform::relative_path(std::string_view path) const {
  const std::string_view base = m_scenario.base_path;
  if (!base.empty() && path.starts_with(base) &&
      (path.size() == base.size() || path[base.size()] == '/')) {
    path.remove_prefix(base.size());
  }
  return path.empty() ? std::string("/") : std::string(path);
}

// A cookie naming a live session wins. A missing or unknown cookie gives null when the scenario
// requires sessions; otherwise all such requests share the guest session, created on first use.
Platform::Session* Platform::find_session(const Request& request) {
  if (const std::optional<std::string> id = request.cookie(m_scenario.session_cookie)) {
    const auto found = m_sessions.find(*id);
    if (found != m_sessions.end()) {
      return &found->second;
    }
  }
  if (m_scenario.require_session) {
    return nullptr;
  }
  auto [guest, created] = m_sessions.try_emplace(std::string(k_guest_session));
  // The guest session is seeded only once, from the scenario's current account and settings.
  // Changes made to it later are kept.
  if (created) {
    guest->second = Session{
        std::string(k_guest_session), m_scenario.current_account, m_scenario.user_settings, {}};
  }
  return &guest->second;
}

// Enforced only when the scenario turns it on and also has a token. A missing X-CSRF-Token header
// compares as an empty optional and is refused.
bool Platform::csrf_accepted(const Request& request) const {
  const std::optional<std::string>& token = m_scenario.login_page.csrf_token;
  if (!m_scenario.enforce_csrf || !token) {
    return true;
  }
  return request.header("X-CSRF-Token") == std::string_view(*token);
}

// Returns null when the session has no account or its id names no scenario account.
const Account* Platform::current_account(const Session& session) const {
  return session.current_account ? m_scenario.find_account(*session.current_account) : nullptr;
}

// The page is marked no-store so each visit fetches it again. The scenario's cookies for the login
// page are set alongside it.
Reply Platform::login_page(const Request& /*request*/, Session* /*session*/) {
  Reply reply = Reply::text(200, login_page_html(m_scenario.login_page.csrf_token), "text/html");
  reply.headers.emplace_back("Cache-Control", "no-store");
  reply.add_cookies(m_scenario.login_page.set_cookies);
  return reply;
}

// The scenario's Location header is added to every login answer, failures and raw answers
// included.
Reply Platform::login(const Request& request, Session* session) {
  Reply reply = login_answer(request, session);
  if (m_scenario.login.location) {
    reply.headers.emplace_back("Location", *m_scenario.login.location);
  }
  return reply;
}

Reply Platform::login_answer(const Request& request, Session* /*session*/) {
  const LoginConfig& config = m_scenario.login;
  const auto json_reply = [&](const Json& body) {
    return Reply::json(config.status, compact(body));
  };
  switch (config.answer) {
    // Check compares the posted username and password with the scenario's. A body that is not a
    // JSON object, or members that are not strings, never match.
    case LoginAnswer::Check: {
      const Json posted = Json::parse(request.body, nullptr, false);
      const bool matches = text_member(posted, "username") == m_scenario.username &&
                           text_member(posted, "password") == m_scenario.password;
      return matches ? login_success(request)
                     : json_reply(config.body.value_or(login_failure_body()));
    }
    case LoginAnswer::Success:
      return login_success(request);
    case LoginAnswer::Failure:
      return json_reply(config.body.value_or(login_failure_body()));
    // Raw sends the configured body as text, or empty when none is set, labelled text/html unless
    // the scenario names another content type.
    case LoginAnswer::Raw: {
      const std::string content_type =
          config.content_type.empty() ? "text/html" : config.content_type;
      return Reply::text(config.status, config.body ? config.body->get<std::string>() : "",
                         content_type);
    }
    // Huge and Nested answer with a body of the configured size or bracket depth, labelled as
    // JSON.
    case LoginAnswer::Huge:
      return Reply::json(config.status, huge_body(config.bytes));
    case LoginAnswer::Nested:
      return Reply::json(config.status, nested_body(config.depth));
  }
  // Reached only for a LoginAnswer value that none of the cases above names.
  return Reply::json(500, R"({"error":"unknown login answer"})");
}

// Every successful login creates a new session; earlier sessions stay valid.
Reply Platform::login_success(const Request& request) {
  const LoginConfig& config = m_scenario.login;
  const std::string id = session_id();
  m_sessions[id] = Session{id, m_scenario.current_account, m_scenario.user_settings, {}};

  // A scenario body replaces the default only in Success mode. A matching Check login always gets
  // the built body carrying the scenario's username.
  const Json body =
      config.answer == LoginAnswer::Success && config.body
          ? *config.body
          : Json{{"loginInfoTO", Json{{"successful", true}, {"userLogin", m_scenario.username}}}};
  Reply reply = Reply::json(config.status, compact(body));
  // The cookie reads "<cookie name>=<id>; Path=/; HttpOnly", with "; Secure" appended when the
  // request came over TLS.
  reply.headers.emplace_back("Set-Cookie",
                             fmt::format("{}={}; Path=/; HttpOnly{}", m_scenario.session_cookie, id,
                                         request.secure ? "; Secure" : ""));
  reply.add_cookies(config.set_cookies);
  return reply;
}

// accountId is required whatever the scenario says. Below status 400 the switch happens: the
// session's current account changes and its channels get an account-switched message. At 400 or
// above nothing changes. Either way, the scenario's status and body come back as plain text.
Reply Platform::switch_account(const Request& request, Session* session) {
  const SwitchConfig& config = m_scenario.account_switch;
  const std::optional<std::string> id = request.query_value("accountId");
  if (!id) {
    return Reply::json(400, R"({"error":"accountId is required"})");
  }
  if (config.status < 400) {
    const Account* account = m_scenario.find_account(*id);
    if (account == nullptr) {
      return Reply::json(404, R"({"error":"Account not found"})");
    }
    session->current_account = account->id;
    push(*session,
         envelope(k_account_switched, wire_id(*account), Json{{"accountId", account->id}}));
  }
  Reply reply = Reply::text(config.status, config.body);
  reply.add_cookies(config.set_cookies);
  return reply;
}

// Replies 400 unless the body is {"settings": {...}} with only text values. Otherwise the settings
// are merged and pushed.
Reply Platform::put_user_settings(const Request& request, Session* session) {
  const Json body = Json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("settings") ||
      !save_user_settings(*session, body.at("settings"))) {
    return Reply::json(400, R"({"error":"expected {\"settings\":{name: text, ...}}"})");
  }
  return Reply::json(200, R"({"status":"OK"})");
}

// A scenario status of 400 or more refuses every pre-check before the body is read. Otherwise the
// metrics use the order's limit price, else the quoted price of its symbol, which may be absent.
Reply Platform::precheck_order(const Request& request, Session* /*session*/) {
  const int status = m_scenario.order_entry.precheck_status;
  if (status >= 400) {
    return Reply::json(status, R"({"error":"Pre-check unavailable"})");
  }
  const std::expected<OrderRequest, std::string> order =
      read_order_request(Json::parse(request.body, nullptr, false));
  if (!order) {
    return error_reply(400, order.error());
  }
  const std::optional<double> price =
      order->limit_price ? order->limit_price : quoted_price(order->symbol);
  return Reply::json(status, compact(prospective_metrics(*order, price)));
}

// Checks run in this order: body, account, instrument, then for a CLOSING order a position with a
// position code that closing_problem accepts, then the scenario's answer for the symbol. An order
// id is drawn only past all of them, so refused orders leave no gap in the numbering.
Reply Platform::place_order(const Request& request, Session* /*session*/) {
  const std::expected<OrderRequest, std::string> order =
      read_order_request(Json::parse(request.body, nullptr, false));
  if (!order) {
    return error_reply(400, order.error());
  }
  Account* account = m_scenario.find_account(order->account_id);
  if (account == nullptr) {
    return error_reply(400, fmt::format("Unknown account {}", order->account_id));
  }
  if (records_for_symbols(m_scenario.instruments, {order->symbol}).empty()) {
    return error_reply(400, fmt::format("Unknown instrument {}", order->symbol));
  }
  // An order that closes must find a position it can close.
  std::optional<std::string> closing;
  if (order->position_effect == "CLOSING") {
    const std::optional<std::string> instrument_id =
        order->instrument_id ? order->instrument_id : instrument_id_of(order->symbol);
    const Json* position = position_of(account->positions, order->symbol, instrument_id);
    const std::optional<std::string> code =
        position != nullptr && position->contains("positionKey")
            ? text_member(position->at("positionKey"), "positionCode")
            : std::nullopt;
    if (!code) {
      return error_reply(400, fmt::format("No position in {} to close", order->symbol));
    }
    if (const std::string problem = closing_problem(*position, *order); !problem.empty()) {
      return error_reply(400, problem);
    }
    closing = code;
  }
  const OrderAnswer& answer = m_scenario.order_entry.answer_for(order->symbol);
  if (answer.status >= 400) {
    return error_reply(answer.status, answer.reason);
  }
  // The order is the platform's from here on, also when no step ever tells a client about it.
  const std::int64_t order_id = m_next_order_id++;
  // The order is stored before any step is scheduled, because a first step with zero delay runs
  // inside schedule() and looks the order up by id.
  account->orders.push_back(new_order(*order, order_id, now_ms()));
  if (!answer.steps.empty()) {
    // The step list is captured by reference into the scenario's answer, so every later step reads
    // that same list; the closing position code is captured as a copy.
    schedule(answer.steps.front().after,
             [this, account_id = account->id, order_id, &steps = answer.steps, closing] {
               order_step(account_id, order_id, steps, 0, closing);
             });
  }
  // The order id doubles as its chain id, which is what cancel_order looks up.
  return Reply::json(200, compact(Json{{"orderId", order_id},
                                       {"orderChainId", order_id},
                                       {"requestId", order->request_id}}));
}

// Needs accountId and orderChainId. The first order of that chain on the account is found, and one
// that is already final is refused with 409.
Reply Platform::cancel_order(const Request& request, Session* /*session*/) {
  const std::optional<std::string> account_id = request.query_value("accountId");
  const std::optional<std::string> chain = request.query_value("orderChainId");
  if (!account_id || !chain) {
    return error_reply(400, "accountId and orderChainId are required");
  }
  Account* account = m_scenario.find_account(*account_id);
  if (account == nullptr) {
    return error_reply(404, "Account not found");
  }
  const auto order = std::ranges::find_if(
      account->orders, [&chain](const Json& candidate) { return chain_id(candidate) == *chain; });
  if (order == account->orders.end()) {
    return error_reply(404, "Order not found");
  }
  if (is_final(*order)) {
    return error_reply(409, "Order is not working");
  }
  const OrderCancelConfig& config = m_scenario.order_cancel;
  if (config.status >= 400) {
    return error_reply(config.status, config.reason);
  }
  // Without push, no cancel step is scheduled and the order keeps working; the reply still says
  // PENDING_CANCEL.
  if (config.push) {
    schedule(config.after,
             [this, account_id = account->id, chain = *chain] { cancel_step(account_id, chain); });
  }
  // With zero delay, schedule() has already run the cancel step, so the reply reports CANCELED;
  // any delay reports PENDING_CANCEL.
  const bool done = config.push && config.after.count() == 0;
  return Reply::json(200, compact(Json{{"orderChainId", *chain},
                                       {"status", done ? "CANCELED" : "PENDING_CANCEL"}}));
}

// Needs a positionKey object with a text positionCode, and a text requestId. The position is
// removed outright, whatever its quantity, and the account's remaining positions are pushed to
// every session on that account.
Reply Platform::close_position(const Request& request, Session* session) {
  const Json body = Json::parse(request.body, nullptr, false);
  const auto key = body.is_object() ? body.find("positionKey") : body.end();
  if (!body.is_object() || key == body.end() || !key->is_object() ||
      !text_member(*key, "positionCode") || !text_member(body, "requestId")) {
    return error_reply(400, "expected {\"positionKey\":{\"positionCode\":…},\"requestId\":…}");
  }
  // Without an account in the key, the session's current account is meant.
  const std::optional<std::string> named = text_member(*key, "accountId");
  // An accountId that is present must be text; a number here is refused rather than treated as
  // absent.
  if (key->contains("accountId") && !named) {
    return error_reply(400, "positionKey.accountId must be a string");
  }
  Account* account =
      named ? m_scenario.find_account(*named) : account_for(*session, std::string_view());
  if (account == nullptr) {
    return error_reply(404, "Account not found");
  }
  const std::string code = *text_member(*key, "positionCode");
  // Takes the first position whose key carries the same positionCode.
  const auto position = std::ranges::find_if(account->positions, [&code](const Json& candidate) {
    return candidate.is_object() && candidate.contains("positionKey") &&
           text_member(candidate.at("positionKey"), "positionCode") == code;
  });
  if (position == account->positions.end()) {
    return error_reply(404, "Position not found");
  }
  account->positions.erase(position);
  push_to_account(*account, envelope(k_positions, wire_id(*account), account->positions));
  return Reply::json(200, compact(Json{{"positionCode", code}, {"status", "CLOSED"}}));
}

// An empty text is allowed; only a missing one is refused.
Reply Platform::suggest(const Request& request, Session* /*session*/) {
  const std::optional<std::string> text = request.query_value("text");
  if (!text) {
    return error_reply(400, "text is required");
  }
  return Reply::json(200, compact(suggestions(m_scenario.instruments, *text)));
}

Reply Platform::instrument_info(const Request& request, Session* /*session*/) {
  const std::optional<std::string> symbol = request.query_value("symbol");
  if (!symbol) {
    return error_reply(400, "symbol is required");
  }
  // Only the first record for the symbol is returned.
  const Json found = records_for_symbols(m_scenario.instruments, {*symbol});
  if (found.empty()) {
    return error_reply(404, "Instrument not found");
  }
  return Reply::json(200, compact(found.at(0)));
}

// Pushes the known instruments' records to this session only. Unknown symbols are skipped, and a
// request naming none that are known still answers OK without a push.
Reply Platform::subscribe_instruments(const Request& request, Session* session) {
  const std::optional<std::vector<std::string>> symbols =
      text_list(Json::parse(request.body, nullptr, false), "instruments");
  if (!symbols) {
    return error_reply(400, "expected {\"instruments\":[symbol, ...]}");
  }
  const Json instruments = records_for_symbols(m_scenario.instruments, *symbols);
  if (!instruments.empty()) {
    push(*session, envelope(k_instruments, instruments));
  }
  return Reply::json(200, R"({"status":"OK"})");
}

Reply Platform::subscribe_quotes(const Request& request, Session* session) {
  const Json body = Json::parse(request.body, nullptr, false);
  const std::optional<std::vector<std::string>> added = text_list(body, "symbolsToAdd");
  // symbolsToRemove must be a list of texts but has no other effect.
  if (!added || !text_list(body, "symbolsToRemove")) {
    return error_reply(400, "expected {\"symbolsToAdd\":[...],\"symbolsToRemove\":[...]}");
  }
  // Quotes and trades for the added symbols go out as separate messages, each only when some
  // record matches.
  const Json quotes = records_for_symbols(m_scenario.quotes, *added);
  if (!quotes.empty()) {
    push(*session, envelope(k_quote, quotes));
  }
  const Json trades = records_for_symbols(m_scenario.trades, *added);
  if (!trades.empty()) {
    push(*session, envelope(k_trade, trades));
  }
  return Reply::json(200, R"({"status":"OK"})");
}

// The scenario can make this fail outright. Otherwise from and to must both be whole numbers, and
// the session must have a current account.
Reply Platform::order_history(const Request& request, Session* session) {
  const OrderHistoryConfig& config = m_scenario.order_history;
  if (config.status >= 400) {
    return Reply::json(config.status, R"({"error":"Order history unavailable"})");
  }
  const std::optional<std::int64_t> from = whole_number(request.query_value("from").value_or(""));
  const std::optional<std::int64_t> to = whole_number(request.query_value("to").value_or(""));
  if (!from || !to) {
    return error_reply(400, "from and to must be epoch milliseconds");
  }
  const Account* account = account_for(*session, std::string_view());
  if (account == nullptr) {
    return error_reply(400, "No current account");
  }
  // A scenario history replaces the window: each listed body is pushed as its own orders message,
  // and from/to are not applied.
  if (account->history) {
    for (const Json& body : *account->history) {
      push(*session, envelope(k_orders, wire_id(*account), body));
    }
  } else {
    push(*session,
         envelope(k_orders, wire_id(*account), orders_in_window(account->orders, *from, *to)));
  }
  // The channels are closed only after the history messages have been handed to them.
  if (config.close_channel) {
    close_channels(*session);
  }
  return Reply::json(200, R"({"status":"OK"})");
}

// The account comes from the accountId query or, when that is absent, from the session's current
// account. A symbol and a quantity above zero are then required.
Reply Platform::issue_short_locate(const Request& request, Session* session) {
  Account* account = account_for(*session, request.query_value("accountId").value_or(""));
  if (account == nullptr) {
    return error_reply(404, "Account not found");
  }
  const std::string symbol = request.query_value("symbol").value_or("");
  const std::optional<std::int64_t> quantity =
      whole_number(request.query_value("quantity").value_or(""));
  if (symbol.empty() || !quantity || *quantity <= 0) {
    return error_reply(400, "symbol and a quantity above zero are required");
  }
  ShortLocateData& desk = m_scenario.short_locate_of(*account);
  // The provider is the desk's first destination when that is text, else SIM-DESK.
  std::string provider = "SIM-DESK";
  if (desk.destinations && !desk.destinations->empty() && desk.destinations->at(0).is_string()) {
    provider = desk.destinations->at(0).get<std::string>();
  }
  // Locate ids come from their own counter, separate from order ids.
  const std::int64_t id = m_next_locate_id++;
  Json locate = new_locate(id, account->info, symbol, *quantity, provider, now_ms());
  // The new request is pushed first and then stored in the desk's list, which is created on first
  // use. The desk's answer follows after its configured delay.
  push_to_account(*account, envelope(k_short_locate_orders, Json::array({locate})));
  if (!desk.requests) {
    desk.requests = Json::array();
  }
  desk.requests->push_back(std::move(locate));
  // The id is captured as text because find_locate compares ids as text.
  schedule(desk.after, [this, account_id = account->id, locate_id = std::to_string(id)] {
    locate_answer_step(account_id, locate_id);
  });
  return Reply::json(200, compact(Json{{"orderId", id}}));
}

// Refuses with 409 when there is no offer to accept. On success two messages go out, first the
// accepted state and then the filled state.
Reply Platform::accept_short_locate(const Request& request, Session* session) {
  Account* account = account_for(*session, request.query_value("accountId").value_or(""));
  if (account == nullptr) {
    return error_reply(404, "Account not found");
  }
  Json* locate = find_locate(*account, request.query_value("shortLocateOrderId").value_or(""));
  if (locate == nullptr) {
    return error_reply(404, "Short locate order not found");
  }
  if (!accept_locate(*locate)) {
    return error_reply(409, "No offer to accept");
  }
  push_to_account(*account, envelope(k_short_locate_orders, Json::array({*locate})));
  (void)fill_locate(*locate);  // the desk fills an accepted offer at once
  push_to_account(*account, envelope(k_short_locate_orders, Json::array({*locate})));
  return Reply::json(200, R"({"status":"OK"})");
}

// A decline is reported as a status update rather than an order message, in the same form
// burst_messages uses for declined requests.
Reply Platform::decline_short_locate(const Request& request, Session* session) {
  Account* account = account_for(*session, request.query_value("accountId").value_or(""));
  if (account == nullptr) {
    return error_reply(404, "Account not found");
  }
  Json* locate = find_locate(*account, request.query_value("locateId").value_or(""));
  if (locate == nullptr) {
    return error_reply(404, "Short locate order not found");
  }
  if (!decline_locate(*locate)) {
    return error_reply(409, "Nothing to decline");
  }
  push_to_account(*account, envelope(k_short_locate_status, locate_update(*locate, "DECLINED")));
  return Reply::json(200, R"({"status":"OK"})");
}

Reply Platform::redirect_to_itself(const Request& request) const {
  std::string location;
  if (m_scenario.push.redirect_location) {
    location = *m_scenario.push.redirect_location;
  } else {
    location = fmt::format("{}://{}{}", request.secure ? "https" : "http",
                           request.header("Host").value_or("127.0.0.1"), request.target);
  }
  Reply reply = Reply::text(302, "");
  reply.headers.emplace_back("Location", std::move(location));
  return reply;
}

// Returns (type, envelope) pairs in the order of the scenario's burst list. The type is kept so
// open_channel can choose which messages to split. Types with nothing to report are left out, and
// unknown type names are ignored.
std::vector<std::pair<std::string, std::string>> Platform::burst_messages(
    const Session& session) const {
  std::vector<std::pair<std::string, std::string>> messages;
  const auto add = [&](std::string_view type, const Json* account_id, const Json& body) {
    messages.emplace_back(std::string(type), envelope(type, account_id, body));
  };
  const auto add_account_data = [&](const Account& account) {
    const Json* id = wire_id(account);
    if (account.metrics) {
      add(k_account_metrics, id, Json{{"allMetrics", *account.metrics}});
    }
    add(k_positions, id, account.positions);
    add(k_orders, id, account.orders);
  };

  const Account* current = current_account(session);
  // An account's own short-locate data, when it has any, replaces the scenario-wide desk.
  const ShortLocateData& short_locate = current != nullptr && current->short_locate
                                            ? *current->short_locate
                                            : m_scenario.short_locate;
  for (const std::string& type : m_scenario.push.burst) {
    if (type == k_accounts) {
      Json body = Json::object();
      // Without a current account, the body lists only availableAccounts.
      if (current != nullptr) {
        body["currentAccount"] = current->info;
      }
      body["availableAccounts"] = Json::array();
      for (const Account& account : m_scenario.accounts) {
        body["availableAccounts"].push_back(account.info);
      }
      add(type, nullptr, body);
    } else if (type == k_instruments) {
      add(type, nullptr, m_scenario.instruments);
    } else if (type == k_account_metrics) {
      if (current != nullptr && current->metrics) {
        add(type, wire_id(*current), Json{{"allMetrics", *current->metrics}});
      }
    } else if (type == k_positions) {
      if (current != nullptr) {
        add(type, wire_id(*current), current->positions);
      }
    } else if (type == k_orders) {
      if (current != nullptr) {
        add(type, wire_id(*current), current->orders);
      }
    } else if (type == k_user_settings) {
      // The settings are taken from the session, so settings saved earlier appear on channels
      // opened later.
      add(type, nullptr, Json{{"settings", session.user_settings}});
    } else if (type == k_default_routes) {
      if (m_scenario.default_routes) {
        add(type, nullptr, Json{{"defaultRoutes", *m_scenario.default_routes}});
      }
    } else if (type == k_short_locate_destinations) {
      if (short_locate.destinations) {
        add(type, nullptr, Json{{"destinationCodes", *short_locate.destinations}});
      }
    } else if (type == k_short_locate_orders) {
      if (short_locate.requests) {
        add(type, nullptr, *short_locate.requests);
        // The order messages have no word for a decline; the update messages say it.
        for (const Json& locate : *short_locate.requests) {
          if (text_member(locate, "state") == "DECLINED") {
            add(k_short_locate_status, nullptr, locate_update(locate, "DECLINED"));
          }
        }
      }
    }
  }
  // After the listed types, each account other than the current one adds its metrics (when set),
  // positions and orders. With no current account, every account is added.
  if (m_scenario.push.other_accounts_data) {
    for (const Account& account : m_scenario.accounts) {
      if (&account != current) {
        add_account_data(account);
      }
    }
  }
  return messages;
}

// Merges into the stored settings. With {"a":"1"} stored, saving {"b":"2"} leaves
// {"a":"1","b":"2"}, and a name saved again takes the new value. An empty object is accepted and
// still pushes the full settings to this session.
bool Platform::save_user_settings(Session& session, const Json& settings) {
  // The platform keeps settings as texts; anything else is refused, which also keeps a client's
  // deeply nested value out of what is stored and written back.
  if (!settings.is_object() || !std::ranges::all_of(settings.items(), [](const auto& item) {
        return item.value().is_string();
      })) {
    return false;
  }
  for (const auto& [name, value] : settings.items()) {
    session.user_settings[name] = value;
  }
  push(session, envelope(k_user_settings, Json{{"settings", session.user_settings}}));
  return true;
}

// Frames the message once and sends the same text to every live channel of this one session. Other
// sessions on the same account are reached through push_to_account.
void Platform::push(Session& session, const std::string& message) {
  const std::string framed = length_prefixed(message);
  std::erase_if(session.channels, [](const auto& channel) { return channel.expired(); });
  for (const std::weak_ptr<PushSink>& channel : session.channels) {
    if (const std::shared_ptr<PushSink> sink = channel.lock()) {
      sink->send_text(framed);
    }
  }
}

// Expired entries are skipped here and pruned on the next push or channel opening.
void Platform::close_channels(Session& session) {
  for (const std::weak_ptr<PushSink>& channel : session.channels) {
    if (const std::shared_ptr<PushSink> sink = channel.lock()) {
      sink->close();
    }
  }
}

void Platform::close_channels() {
  for (auto& [id, session] : m_sessions) {
    close_channels(session);
  }
}

// Plays the scenario's signal messages in order. One naming an existing account goes to every
// session on that account. One without an account goes to every session, naming each session's
// current account when its type names accounts.
void Platform::play_on_signal() {
  // A list body of ORDERS or POSITIONS becomes the account's data, so that a channel opened
  // later reports what was pushed.
  const auto keep = [](Account& account, const SignalMessage& message) {
    if (!message.body.is_array()) {
      return;
    }
    if (message.type == k_orders) {
      account.orders = message.body;
    } else if (message.type == k_positions) {
      account.positions = message.body;
    }
  };
  for (const SignalMessage& message : m_scenario.on_signal) {
    const bool named = names_account(message.type);
    if (message.account) {
      Account* account = m_scenario.find_account(*message.account);
      if (account == nullptr) {
        continue;  // the scenario's accounts are checked when it is read
      }
      keep(*account, message);
      push_to_account(*account,
                      envelope(message.type, named ? wire_id(*account) : nullptr, message.body));
      continue;
    }
    // Each session's current account keeps an orders or positions list body. A session without an
    // account still receives the message, without accountId.
    for (auto& [id, session] : m_sessions) {
      Account* account = account_for(session, std::string_view());
      if (account != nullptr) {
        keep(*account, message);
      }
      push(session,
           envelope(message.type, named && account != nullptr ? wire_id(*account) : nullptr,
                    message.body));
    }
  }
}

// Sessions without a current account are skipped.
void Platform::push_to_account(const Account& account, const std::string& message) {
  for (auto& [id, session] : m_sessions) {
    if (session.current_account == account.id) {
      push(session, message);
    }
  }
}

// A non-empty id wins over the session's current account, even when it names a different account.
Account* Platform::account_for(const Session& session, std::string_view id) {
  if (!id.empty()) {
    return m_scenario.find_account(id);
  }
  return session.current_account ? m_scenario.find_account(*session.current_account) : nullptr;
}

// An integer or text orderId is turned into text with id_text and compared with id. An empty id,
// or a desk without requests, finds nothing.
Json* Platform::find_locate(Account& account, std::string_view id) {
  ShortLocateData& desk = m_scenario.short_locate_of(account);
  if (id.empty() || !desk.requests) {
    return nullptr;
  }
  for (Json& locate : *desk.requests) {
    if (locate.is_object() && locate.contains("orderId") &&
        (locate.at("orderId").is_number_integer() || locate.at("orderId").is_string()) &&
        id_text(locate.at("orderId")) == id) {
      return &locate;
    }
  }
  return nullptr;
}

// Uses only the first quote record for the symbol: its markPrice, else the mid of bid and ask (bid
// 1.10 and ask 1.20 give 1.15), else whichever side exists.
std::optional<double> Platform::quoted_price(std::string_view symbol) const {
  const Json found = records_for_symbols(m_scenario.quotes, {std::string(symbol)});
  if (found.empty()) {
    return std::nullopt;
  }
  const Json& quote = found.at(0);
  const auto number = [&quote](const char* name) -> std::optional<double> {
    const auto member = quote.find(name);
    return member != quote.end() && member->is_number() ? std::optional(member->get<double>())
                                                        : std::nullopt;
  };
  if (const std::optional<double> mark = number("markPrice")) {
    return mark;
  }
  const std::optional<double> bid = number("bid");
  const std::optional<double> ask = number("ask");
  if (bid && ask) {
    return (*bid + *ask) / 2;
  }
  return bid ? bid : ask;
}

// Returns the first instrument record's id as text when it is a string or an integer. It is used
// to match a position for a closing order.
std::optional<std::string> Platform::instrument_id_of(std::string_view symbol) const {
  const Json found = records_for_symbols(m_scenario.instruments, {std::string(symbol)});
  if (found.empty() || !found.at(0).contains("id")) {
    return std::nullopt;
  }
  const Json& id = found.at(0).at("id");
  return id.is_string() || id.is_number_integer() ? std::optional(id_text(id)) : std::nullopt;
}

// Only one callback is kept, so a later call replaces it. It receives the due time of each delayed
// step.
void Platform::on_step_scheduled(std::function<void(Clock::time_point)> wake) {
  m_wake = std::move(wake);
}

void Platform::schedule(std::chrono::milliseconds delay, std::function<void()> step) {
  // Zero delay runs the step at once, inside the caller and before schedule() returns. That is why
  // a cancel with no delay is already done when its reply is built.
  if (delay.count() == 0) {
    step();
    return;
  }
  // A step scheduled by a step counts from that one's due time, so that a chain keeps its pace
  // however late the server runs it.
  const Clock::time_point due = m_step_time.value_or(Clock::now()) + delay;
  // The sequence number keeps steps with equal due times in the order they were scheduled. For
  // example, a step due at 100 ms that runs at 130 ms and schedules another 50 ms later makes that
  // one due at 150 ms, not 180 ms.
  m_steps.push_back(Step{due, m_steps_scheduled++, std::move(step)});
  // Without a callback, the step is only queued.
  if (m_wake) {
    m_wake(due);
  }
}

// Runs every step due by now, earliest (due, sequence) first, rescanning after each one. Steps
// that a running step schedules due by now also run within this same call.
void Platform::run_due_steps(Clock::time_point now) {
  while (true) {
    const auto next = std::ranges::min_element(m_steps, [](const Step& a, const Step& b) {
      return std::tie(a.due, a.sequence) < std::tie(b.due, b.sequence);
    });
    if (next == m_steps.end() || next->due > now) {
      return;
    }
    // Out of the list before it runs: a step may schedule others.
    const std::function<void()> step = std::move(next->run);
    // While the step runs, m_step_time holds its due time, so schedule() counts from it. It is
    // cleared afterwards, so steps scheduled by requests count from the clock.
    m_step_time = next->due;
    m_steps.erase(next);
    step();
    m_step_time.reset();
  }
}

// Applies one scheduled step to an order. The account and order are looked up again by id, because
// the order may meanwhile be gone or final, for example after a cancel; in that case the rest of
// the chain stops.
void Platform::order_step(const std::string& account_id, std::int64_t order_id,
                          const std::vector<OrderStep>& steps, std::size_t index,
                          const std::optional<std::string>& closing) {
  Account* account = m_scenario.find_account(account_id);
  if (account == nullptr) {
    return;
  }
  const auto order = std::ranges::find_if(account->orders, [order_id](const Json& candidate) {
    const auto id = candidate.is_object() ? candidate.find("orderId") : candidate.end();
    return id != candidate.end() && id->is_number_integer() && id->get<std::int64_t>() == order_id;
  });
  if (order == account->orders.end() || is_final(*order)) {
    return;
  }
  const OrderStep& step = steps.at(index);
  // The price is the step's own, else the order's limit price, else the quoted price of its
  // instrument, else 0.
  std::optional<double> price = step.price ? step.price : number_member(*order, "limitPrice");
  if (!price) {
    price = quoted_price(text_member(*order, "instrument").value_or(""));
  }
  const double filled = step_order(*order, step, price.value_or(0.0), now_ms());
  push_to_account(*account, envelope(k_orders, wire_id(*account), account->orders));
  // Only a closing order that actually filled reduces its position. Positions are pushed only when
  // reduce_position reports a change.
  if (filled > 0 && closing && reduce_position(account->positions, *closing, filled)) {
    push_to_account(*account, envelope(k_positions, wire_id(*account), account->positions));
  }
  // The next step counts from this step's due time. With zero delay it runs now, nested in this
  // call.
  if (index + 1 < steps.size()) {
    schedule(steps[index + 1].after, [this, account_id, order_id, &steps, index, closing] {
      order_step(account_id, order_id, steps, index + 1, closing);
    });
  }
}

// Finds the order of the chain again at due time, and does nothing when the account is gone.
void Platform::cancel_step(const std::string& account_id, const std::string& chain) {
  Account* account = m_scenario.find_account(account_id);
  if (account == nullptr) {
    return;
  }
  const auto order = std::ranges::find_if(
      account->orders, [&chain](const Json& candidate) { return chain_id(candidate) == chain; });
  // An order that filled before the cancel came through stays as it is.
  if (order != account->orders.end() && sim::cancel_order(*order, now_ms())) {
    push_to_account(*account, envelope(k_orders, wire_id(*account), account->orders));
  }
}

// Answers a pending locate request as the desk is configured. None leaves it waiting, and nothing
// is pushed when the answer does not apply to its current state. An offer expires at now plus the
// offer period, and an expiry step is scheduled that far ahead.
void Platform::locate_answer_step(const std::string& account_id, const std::string& locate_id) {
  Account* account = m_scenario.find_account(account_id);
  Json* locate = account != nullptr ? find_locate(*account, locate_id) : nullptr;
  if (locate == nullptr) {
    return;
  }
  const ShortLocateData& desk = m_scenario.short_locate_of(*account);
  bool answered = false;
  switch (desk.answer) {
    case LocateAnswer::Offer:
      answered = offer_locate(*locate, desk.rate, now_ms() + desk.offer.count());
      break;
    case LocateAnswer::Reject:
      answered = reject_locate(*locate, "No shares available to borrow");
      break;
    case LocateAnswer::Expire:
      answered = expire_locate(*locate);
      break;
    case LocateAnswer::None:
      break;
  }
  if (!answered) {
    return;
  }
  push_to_account(*account, envelope(k_short_locate_orders, Json::array({*locate})));
  if (desk.answer == LocateAnswer::Offer) {
    schedule(desk.offer,
             [this, account_id, locate_id] { locate_expiry_step(account_id, locate_id); });
  }
}

// Looks the request up again by account and id at due time.
void Platform::locate_expiry_step(const std::string& account_id, const std::string& locate_id) {
  Account* account = m_scenario.find_account(account_id);
  Json* locate = account != nullptr ? find_locate(*account, locate_id) : nullptr;
  // Only an offer still standing expires: one accepted or declined meanwhile stays as it is.
  if (locate != nullptr && text_member(*locate, "state") == "LOCATE_OFFER_RECEIVED" &&
      expire_locate(*locate)) {
    push_to_account(*account, envelope(k_short_locate_orders, Json::array({*locate})));
  }
}

}  // namespace quorvex::sim
