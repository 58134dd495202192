/*
 * Turns the scenario's JSON text into a Scenario, checking every member as it goes. parse_scenario
 * parses the text, then walks the top-level sections in a fixed order and hands each nested object
 * to a reader built on Fields. Every Fields of one parse writes into the same error string, so the
 * first problem found anywhere is the one returned, while later readers keep going with fallbacks.
 * Each reader ends with finish, which rejects members nobody asked for. Accounts are read before
 * currentAccount and onSignal, because both must name one of them.
 */
#include "scenario.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "sim_files.hpp"

namespace quorvex::sim {
namespace {

// Upper bound of every *Ms member: ten minutes, 600000 ms. A larger value fails, and the default
// stays.
constexpr std::int64_t k_max_delay_ms = 10 * 60 * 1000;
// Upper bound of login bytes and depth: 2^30, that is 1073741824.
constexpr std::int64_t k_max_generated_bytes = 1LL << 30;

// Reads the members of one object of the scenario. The first problem is kept and later ones are
// ignored, so that a section reads straight through and is checked once at the end. Every
// member asked for counts as known; `finish` reports the others, so a misspelt knob does not
// go unnoticed.
class Fields {
 public:
  // `object` may be null: every member then counts as missing.
  Fields(const Json* object, std::string path, std::string& error)
      : m_object(object), m_path(std::move(path)), m_error(error) {}

  // Missing and null are the same.
  const Json* value(std::string_view name) {
    // Recorded before any lookup, so a member that is asked for but absent, or asked for twice,
    // still counts as known to finish.
    m_known.emplace_back(name);
    if (m_object == nullptr) {
      return nullptr;
    }
    const auto it = m_object->find(name);
    if (it == m_object->end() || it->is_null()) {
      return nullptr;
    }
    return &*it;
  }

  // Absent or null gives nullopt with no error. Any other non-string type records an error and
  // also gives nullopt, so the callers' value_or fallbacks apply either way.
  std::optional<std::string> text(std::string_view name) {
    const Json* member = value(name);
    if (member == nullptr) {
      return std::nullopt;
    }
    if (!member->is_string()) {
      fail(name, "must be a string");
      return std::nullopt;
    }
    return member->get<std::string>();
  }

  // A text that goes into an HTTP header line: no control characters.
  std::optional<std::string> header_text(std::string_view name) {
    // The text is returned even when it fails the check. The recorded error makes parse_scenario
    // return unexpected, so the value is discarded.
    std::optional<std::string> result = text(name);
    if (result && !fits_header(*result)) {
      fail(name, "must not hold control characters");
    }
    return result;
  }

  bool flag(std::string_view name, bool fallback) {
    const Json* member = value(name);
    if (member == nullptr) {
      return fallback;
    }
    if (!member->is_boolean()) {
      fail(name, "must be true or false");
      return fallback;
    }
    return member->get<bool>();
  }

  // A non-integer such as 2.5, or a number outside [min, max], fails and yields the fallback. For
  // example, afterMs 700000 with max 600000 records "… must be a whole number from 0 to 600000".
  std::int64_t integer(std::string_view name, std::int64_t fallback, std::int64_t min,
                       std::int64_t max) {
    const Json* member = value(name);
    if (member == nullptr) {
      return fallback;
    }
    if (!member->is_number_integer() || member->get<std::int64_t>() < min ||
        member->get<std::int64_t>() > max) {
      fail(name, fmt::format("must be a whole number from {} to {}", min, max));
      return fallback;
    }
    return member->get<std::int64_t>();
  }

  // HTTP status codes, 100 to 599 inclusive.
  int status(std::string_view name, int fallback) {
    return static_cast<int>(integer(name, fallback, 100, 599));
  }

  // Any bad element empties the whole list rather than keeping the good ones. Absent or null gives
  // an empty list without an error.
  std::vector<std::string> header_texts(std::string_view name) {
    std::vector<std::string> result;
    const Json* member = array(name);
    if (member == nullptr) {
      return result;
    }
    for (const Json& element : *member) {
      if (!element.is_string() || !fits_header(element.get<std::string>())) {
        fail(name, "must be a list of strings without control characters");
        return {};
      }
      result.push_back(element.get<std::string>());
    }
    return result;
  }

  const Json* object(std::string_view name) { return typed(name, Json::value_t::object); }
  const Json* array(std::string_view name) { return typed(name, Json::value_t::array); }

  // The child shares this error string, so its failures reach the same parse result. A missing,
  // null or non-object member gives a child with no object, whose reads all fall back to defaults.
  Fields nested(std::string_view name) { return Fields(object(name), path_of(name), m_error); }
  // The fields of one element of a list member, named like "steps[0]".
  Fields element(const Json& value, std::string_view name) {
    return Fields(&value, path_of(name), m_error);
  }

  // Only the first unknown member is reported. Names starting with "_" are skipped as comments.
  // With no object there is nothing to check.
  void finish() {
    if (m_object == nullptr || !m_object->is_object()) {
      return;
    }
    for (const auto& [name, member] : m_object->items()) {
      const bool comment = name.starts_with('_');
      if (!comment && std::ranges::find(m_known, name) == m_known.end()) {
        fail(name, "is not a known member (names starting with \"_\" are comments)");
        return;
      }
    }
  }

  // The first failure wins. Later calls, from this Fields or any other sharing the error string,
  // leave the message alone.
  void fail(std::string_view name, std::string_view what) {
    if (m_error.empty()) {
      m_error = fmt::format("{} {}", path_of(name), what);
    }
  }

  // Builds dotted paths: "basePath" at the root, "push.heartbeatMs" under "push", and
  // "orderEntry.default.steps[0].status" inside a list element.
  std::string path_of(std::string_view name) const {
    return m_path.empty() ? std::string(name) : fmt::format("{}.{}", m_path, name);
  }

 private:
  // Rejects C0 controls (tab, CR and LF included) and DEL. Bytes 0x80 and up pass, so UTF-8 text
  // is accepted.
  static bool fits_header(std::string_view text) {
    return std::ranges::none_of(text, [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return byte < 0x20 || byte == 0x7F;
    });
  }

  // A present member of the wrong type records an error and is then treated as absent.
  const Json* typed(std::string_view name, Json::value_t type) {
    const Json* member = value(name);
    if (member != nullptr && member->type() != type) {
      fail(name, type == Json::value_t::object ? "must be an object" : "must be a list");
      return nullptr;
    }
    return member;
  }

  const Json* m_object;
  std::string m_path;
  std::string& m_error;
  std::vector<std::string> m_known;
};

// One accepted spelling of an enum value, matched exactly and case-sensitively.
template <typename Enum>
struct Choice {
  std::string_view name;
  Enum value;
};

// Absent or null gives the fallback silently. An unknown name records an error that lists every
// spelling in table order, e.g. "login.answer must be one of check, success, failure, raw, huge,
// nested".
template <typename Enum, std::size_t N>
Enum choose(Fields& fields, std::string_view member, const Choice<Enum> (&choices)[N],
            Enum fallback) {
  const std::optional<std::string> name = fields.text(member);
  if (!name) {
    return fallback;
  }
  for (const Choice<Enum>& choice : choices) {
    if (choice.name == *name) {
      return choice.value;
    }
  }
  std::string names;
  for (const Choice<Enum>& choice : choices) {
    names += names.empty() ? "" : ", ";
    names += choice.name;
  }
  fields.fail(member, fmt::format("must be one of {}", names));
  return fallback;
}

constexpr Choice<LoginAnswer> k_login_answers[] = {
    {"check", LoginAnswer::Check},     {"success", LoginAnswer::Success},
    {"failure", LoginAnswer::Failure}, {"raw", LoginAnswer::Raw},
    {"huge", LoginAnswer::Huge},       {"nested", LoginAnswer::Nested},
};

constexpr Choice<UpgradeAnswer> k_upgrade_answers[] = {
    {"accept", UpgradeAnswer::Accept},
    {"close", UpgradeAnswer::Close},
    {"http200", UpgradeAnswer::Http200},
    {"badAccept", UpgradeAnswer::BadAccept},
    {"redirectLoop", UpgradeAnswer::RedirectLoop},
};

// The message types that push.burst may name; default_burst returns the same nine in the same
// order.
constexpr std::string_view k_burst_types[] = {
    k_accounts,      k_instruments,    k_account_metrics,           k_positions,           k_orders,
    k_user_settings, k_default_routes, k_short_locate_destinations, k_short_locate_orders,
};

bool is_burst_type(std::string_view type) {
  return std::ranges::find(k_burst_types, type) != std::end(k_burst_types);
}

constexpr Choice<LocateAnswer> k_locate_answers[] = {
    {"offer", LocateAnswer::Offer},
    {"reject", LocateAnswer::Reject},
    {"expire", LocateAnswer::Expire},
    {"none", LocateAnswer::None},
};

// Any *Ms member: a whole number of milliseconds from 0 to k_max_delay_ms, otherwise the given
// fallback.
std::chrono::milliseconds delay(Fields& fields, std::string_view name,
                                std::chrono::milliseconds fallback) {
  return std::chrono::milliseconds(fields.integer(name, fallback.count(), 0, k_max_delay_ms));
}

// Takes its own Fields, so finish checks only the short-locate object. Missing members keep
// ShortLocateData's defaults: offer at 0.01 per share, answer at once, and an offer that stands 15
// minutes.
ShortLocateData read_short_locate(Fields fields) {
  ShortLocateData data;
  if (const Json* destinations = fields.array("destinations")) {
    data.destinations = *destinations;
  }
  if (const Json* requests = fields.array("requests")) {
    data.requests = *requests;
  }
  data.answer = choose(fields, "answer", k_locate_answers, LocateAnswer::Offer);
  if (const Json* rate = fields.value("rate")) {
    // Any number from 0 up is accepted, whole or not.
    if (!rate->is_number() || rate->get<double>() < 0) {
      fields.fail("rate", "must be a number, zero or more");
    } else {
      data.rate = rate->get<double>();
    }
  }
  data.after = delay(fields, "afterMs", data.after);
  data.offer = delay(fields, "offerMs", data.offer);
  fields.finish();
  return data;
}

// A number above zero (`above_zero`) or zero and above; absent when missing.
std::optional<double> amount(Fields& fields, std::string_view name, bool above_zero) {
  // "fill" is read with above_zero, so 0 fails; "price" allows 0. NaN and infinity fail through
  // isfinite, and a failure leaves the member absent.
  const Json* member = fields.value(name);
  if (member == nullptr) {
    return std::nullopt;
  }
  if (!member->is_number() || !std::isfinite(member->get<double>()) || member->get<double>() < 0 ||
      (above_zero && member->get<double>() == 0)) {
    fields.fail(name,
                above_zero ? "must be a number above zero" : "must be a number, zero or more");
    return std::nullopt;
  }
  return member->get<double>();
}

// An empty status string fails just as a missing one does.
OrderStep read_order_step(Fields fields) {
  OrderStep step;
  step.status = fields.text("status").value_or("");
  if (step.status.empty()) {
    fields.fail("status", "is required: the order's status, such as \"FILLED\"");
  }
  step.after = delay(fields, "afterMs", step.after);
  step.fill = amount(fields, "fill", true);
  step.price = amount(fields, "price", false);
  step.reason = fields.text("reason");
  fields.finish();
  return step;
}

OrderAnswer read_order_answer(Fields fields) {
  OrderAnswer answer;
  answer.status = fields.status("status", answer.status);
  answer.reason = fields.text("reason").value_or(answer.reason);
  // A given list replaces the default single WORKING step. An empty list leaves no steps at all.
  // The first non-object element stops the loop, keeping the steps read before it.
  if (const Json* steps = fields.array("steps")) {
    answer.steps.clear();
    for (std::size_t i = 0; i < steps->size(); ++i) {
      const std::string name = fmt::format("steps[{}]", i);
      if (!(*steps)[i].is_object()) {
        fields.fail(name, "must be an object");
        break;
      }
      answer.steps.push_back(read_order_step(fields.element((*steps)[i], name)));
    }
  }
  fields.finish();
  return answer;
}

// A missing "default" resets entry.answer to OrderAnswer's defaults.
void read_order_entry(Fields fields, OrderEntryConfig& entry) {
  entry.precheck_status = fields.status("precheckStatus", entry.precheck_status);
  entry.answer = read_order_answer(fields.nested("default"));
  Fields symbols = fields.nested("bySymbol");
  // bySymbol is looked up a second time here to walk its members. symbols reads each one as a
  // nested object, so a non-object answer records "orderEntry.bySymbol.X must be an object" and
  // that symbol gets the default answer.
  if (const Json* by_symbol = fields.object("bySymbol")) {
    for (const auto& [symbol, answer] : by_symbol->items()) {
      // Keys starting with "_" are comments, not symbols.
      if (!symbol.starts_with('_')) {
        entry.by_symbol[symbol] = read_order_answer(symbols.nested(symbol));
      }
    }
  }
  fields.finish();
}

void read_order_cancel(Fields fields, OrderCancelConfig& cancel) {
  cancel.status = fields.status("status", cancel.status);
  cancel.reason = fields.text("reason").value_or(cancel.reason);
  cancel.push = fields.flag("push", cancel.push);
  cancel.after = delay(fields, "afterMs", cancel.after);
  fields.finish();
}

// A list of objects, as the platform sends records.
const Json* object_list(Fields& fields, std::string_view name) {
  const Json* list = fields.array(name);
  if (list != nullptr && !std::ranges::all_of(*list, [](const Json& e) { return e.is_object(); })) {
    fields.fail(name, "must be a list of objects");
    return nullptr;
  }
  return list;
}

// Builds its own Fields from the element, sharing the error string. It never calls finish, because
// every member it does not read separately is kept in info.
std::optional<Account> read_account(const Json& entry, const std::string& path,
                                    std::string& error) {
  if (!entry.is_object()) {
    error = fmt::format("{} must be an object", path);
    return std::nullopt;
  }
  Fields fields(&entry, path, error);
  Account account;
  const Json* id = fields.value("id");
  // The id is required. A float, bool, object or list fails.
  if (id == nullptr || !(id->is_string() || id->is_number_integer())) {
    fields.fail("id", "must be a string or a whole number");
    return std::nullopt;
  }
  account.id = id_text(*id);
  if (const Json* metrics = fields.object("metrics")) {
    account.metrics = *metrics;
  }
  if (const Json* positions = fields.array("positions")) {
    account.positions = *positions;
  }
  if (const Json* orders = fields.array("orders")) {
    account.orders = *orders;
  }
  // Tested with contains, so an account without the member gets no override and uses the
  // scenario-wide data.
  if (entry.contains("shortLocate")) {
    account.short_locate = read_short_locate(fields.nested("shortLocate"));
  }
  if (const Json* history = fields.array("history")) {
    // The list is stored even when an element fails, because the recorded error still fails the
    // parse.
    if (!std::ranges::all_of(*history, [](const Json& body) { return body.is_array(); })) {
      fields.fail("history", "must be a list of ORDERS bodies (lists)");
    }
    account.history = *history;
  }
  // Every other member describes the account to clients, as written.
  account.info = Json::object();
  // "id" is kept in info too. Only the five members read separately and the "_" comments are left
  // out.
  for (const auto& [name, member] : entry.items()) {
    if (name != "metrics" && name != "positions" && name != "orders" && name != "shortLocate" &&
        name != "history" && !name.starts_with('_')) {
      account.info[name] = member;
    }
  }
  return account;
}

void read_accounts(Fields& fields, Scenario& scenario, std::string& error) {
  const Json* accounts = fields.array("accounts");
  if (accounts == nullptr) {
    return;
  }
  // Stops at the first error, including one left by an earlier section.
  for (std::size_t i = 0; i < accounts->size() && error.empty(); ++i) {
    const std::string path = fields.path_of(fmt::format("accounts[{}]", i));
    std::optional<Account> account = read_account((*accounts)[i], path, error);
    if (!account) {
      return;
    }
    // Ids compare as text, so 7 and "7" are the same id and the second one fails.
    if (scenario.find_account(account->id) != nullptr) {
      error = fmt::format("{}.id repeats the account id {}", path, account->id);
      return;
    }
    scenario.accounts.push_back(std::move(*account));
  }
}

// Needs the accounts read: an entry may name one.
void read_on_signal(Fields& fields, Scenario& scenario, std::string& error) {
  const Json* list = fields.array("onSignal");
  if (list == nullptr) {
    return;
  }
  for (std::size_t i = 0; i < list->size() && error.empty(); ++i) {
    const std::string path = fields.path_of(fmt::format("onSignal[{}]", i));
    const Json& entry = (*list)[i];
    if (!entry.is_object()) {
      error = fmt::format("{} must be an object", path);
      return;
    }
    // The entry's own Fields, whose finish rejects every member other than account, type and body.
    Fields item(&entry, path, error);
    SignalMessage message;
    // An absent or null account leaves message.account empty, which means each session's current
    // account.
    if (const Json* account = item.value("account")) {
      if (!(account->is_string() || account->is_number_integer())) {
        item.fail("account", "must be an account id");
      } else if (scenario.find_account(id_text(*account)) == nullptr) {
        item.fail("account", "names no account of \"accounts\"");
      } else {
        message.account = id_text(*account);
      }
    }
    const std::optional<std::string> type = item.text("type");
    if (!type || type->empty()) {
      item.fail("type", "is required: the message type, such as \"ORDERS\"");
    }
    message.type = type.value_or("");
    if (const Json* body = item.value("body")) {
      message.body = *body;
    } else {
      item.fail("body", "is required: the message body (any JSON but null)");
    }
    item.finish();
    // The message is pushed even after a failure. The error then stops the loop and fails the
    // parse, so a partial message is discarded.
    scenario.on_signal.push_back(std::move(message));
  }
}

void read_login(Fields fields, LoginConfig& login) {
  // The answer is read before the body, so the Raw check below can see it.
  login.answer = choose(fields, "answer", k_login_answers, LoginAnswer::Check);
  login.status = fields.status("status", login.status);
  if (const Json* body = fields.value("body")) {
    login.body = *body;
    if (login.answer == LoginAnswer::Raw && !body->is_string()) {
      fields.fail("body", "must be a string when the answer is raw");
    }
  }
  login.content_type = fields.header_text("contentType").value_or("");
  // bytes may be 0 while depth must be at least 1, and both are capped at k_max_generated_bytes.
  login.bytes = static_cast<std::size_t>(
      fields.integer("bytes", static_cast<std::int64_t>(login.bytes), 0, k_max_generated_bytes));
  login.depth = static_cast<std::size_t>(
      fields.integer("depth", static_cast<std::int64_t>(login.depth), 1, k_max_generated_bytes));
  login.set_cookies = fields.header_texts("setCookies");
  login.location = fields.header_text("location");
  fields.finish();
}

void read_push(Fields fields, PushConfig& push) {
  push.upgrade = choose(fields, "upgrade", k_upgrade_answers, UpgradeAnswer::Accept);
  push.redirect_location = fields.header_text("redirectLocation");
  push.first_frame_delay = delay(fields, "firstFrameDelayMs", push.first_frame_delay);
  // Reset to the default even if push already held a burst. An explicit list then replaces it, and
  // an empty list means no opening burst.
  push.burst = default_burst();
  if (const Json* burst = fields.array("burst")) {
    push.burst.clear();
    for (const Json& type : *burst) {
      // Only types in k_burst_types pass. The first bad element stops the loop, keeping the types
      // read so far.
      if (!type.is_string() || !is_burst_type(type.get<std::string>())) {
        fields.fail("burst", "must list message types the simulator sends at connection");
        break;
      }
      push.burst.push_back(type.get<std::string>());
    }
  }
  // These two fall back to false, not to push's current values.
  push.batch = fields.flag("batch", false);
  push.other_accounts_data = fields.flag("otherAccountsData", false);
  push.split_type = fields.text("splitType");
  push.heartbeat = delay(fields, "heartbeatMs", push.heartbeat);
  push.heartbeat_text = fields.text("heartbeatText").value_or(push.heartbeat_text);
  if (const Json* extra = fields.array("extraFrames")) {
    push.extra_frames.assign(extra->begin(), extra->end());
  }
  fields.finish();
}

std::expected<Json, std::string> parse_json(std::string_view text) {
  // The parser's own message says where the text went wrong; only its exception carries it.
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& error) {
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace

const Account* Scenario::find_account(std::string_view id) const {
  // Linear search for the first account with this id. Ids are unique once read_accounts has run.
  const auto it = std::ranges::find(accounts, id, &Account::id);
  return it == accounts.end() ? nullptr : &*it;
}

Account* Scenario::find_account(std::string_view id) {
  const auto it = std::ranges::find(accounts, id, &Account::id);
  return it == accounts.end() ? nullptr : &*it;
}

ShortLocateData& Scenario::short_locate_of(Account& account) {
  // The account's own override if it has one, otherwise the scenario-wide data.
  return account.short_locate ? *account.short_locate : short_locate;
}

const ShortLocateData& Scenario::short_locate_of(const Account& account) const {
  return account.short_locate ? *account.short_locate : short_locate;
}

const OrderAnswer& OrderEntryConfig::answer_for(std::string_view symbol) const {
  // std::less<> lets the string_view find a key without building a std::string.
  const auto own = by_symbol.find(symbol);
  return own != by_symbol.end() ? own->second : answer;
}

std::vector<std::string> default_burst() {
  return {std::string(k_accounts),
          std::string(k_instruments),
          std::string(k_account_metrics),
          std::string(k_positions),
          std::string(k_orders),
          std::string(k_user_settings),
          std::string(k_default_routes),
          std::string(k_short_locate_destinations),
          std::string(k_short_locate_orders)};
}

// A string is returned as it is; a number goes through compact, giving its JSON form, so 42
// becomes "42".
std::string id_text(const Json& id) { return id.is_string() ? id.get<std::string>() : compact(id); }

std::expected<Scenario, std::string> parse_scenario(std::string_view text) {
  std::expected<Json, std::string> root = parse_json(text);
  if (!root) {
    return std::unexpected(root.error());
  }
  // Only an object root is accepted; an array, string or number fails with this fixed message.
  if (!root->is_object()) {
    return std::unexpected("the scenario must be a JSON object");
  }

  std::string error;
  Scenario scenario;
  // The root path is empty, so top-level errors name the member alone, as in "basePath must begin
  // with …".
  Fields fields(&*root, "", error);

  scenario.base_path = fields.header_text("basePath").value_or("");
  // Trailing slashes are removed before the start check: "/app//" becomes "/app", and "/" becomes
  // "", which is accepted.
  while (scenario.base_path.ends_with('/')) {
    scenario.base_path.pop_back();
  }
  if (!scenario.base_path.empty() && !scenario.base_path.starts_with('/')) {
    fields.fail("basePath", "must begin with \"/\"");
  }
  // A missing credentials object keeps the defaults, demo and demo.
  Fields credentials = fields.nested("credentials");
  scenario.username = credentials.text("username").value_or(scenario.username);
  scenario.password = credentials.text("password").value_or(scenario.password);
  credentials.finish();
  scenario.session_cookie = fields.header_text("sessionCookie").value_or(scenario.session_cookie);
  // Both flags default to true when absent.
  scenario.require_session = fields.flag("requireSession", true);
  scenario.enforce_csrf = fields.flag("enforceCsrf", true);

  Fields page = fields.nested("loginPage");
  scenario.login_page.csrf_token = page.header_text("csrfToken");
  scenario.login_page.set_cookies = page.header_texts("setCookies");
  page.finish();

  read_login(fields.nested("login"), scenario.login);

  Fields account_switch = fields.nested("switch");
  scenario.account_switch.status = account_switch.status("status", 200);
  scenario.account_switch.body = account_switch.text("body").value_or("");
  scenario.account_switch.set_cookies = account_switch.header_texts("setCookies");
  account_switch.finish();

  // Accounts must be read before currentAccount and onSignal, which look ids up in
  // scenario.accounts. Passing fields by reference records "accounts" as known for the root's
  // finish.
  read_accounts(fields, scenario, error);
  if (const Json* current = fields.value("currentAccount")) {
    if (!(current->is_string() || current->is_number_integer())) {
      fields.fail("currentAccount", "must be an account id or null");
    } else if (scenario.find_account(id_text(*current)) == nullptr) {
      fields.fail("currentAccount", "names no account of \"accounts\"");
    } else {
      scenario.current_account = id_text(*current);
    }
  }
  if (const Json* instruments = fields.array("instruments")) {
    scenario.instruments = *instruments;
  }
  if (const Json* settings = fields.object("userSettings")) {
    scenario.user_settings = *settings;
  }
  if (const Json* routes = fields.object("defaultRoutes")) {
    scenario.default_routes = *routes;
  }
  scenario.short_locate = read_short_locate(fields.nested("shortLocate"));
  if (const Json* quotes = object_list(fields, "quotes")) {
    scenario.quotes = *quotes;
  }
  if (const Json* trades = object_list(fields, "trades")) {
    scenario.trades = *trades;
  }
  read_order_entry(fields.nested("orderEntry"), scenario.order_entry);
  read_order_cancel(fields.nested("orderCancel"), scenario.order_cancel);
  Fields order_history = fields.nested("orderHistory");
  scenario.order_history.status = order_history.status("status", 200);
  scenario.order_history.close_channel = order_history.flag("closeChannel", false);
  order_history.finish();
  read_push(fields.nested("push"), scenario.push);
  // Passed by reference, so "onSignal" counts as known when finish runs next.
  read_on_signal(fields, scenario, error);
  // Runs last, after every top-level name has been asked for.
  fields.finish();

  // A failure from any section, at any depth, surfaces here as the first message recorded.
  if (!error.empty()) {
    return std::unexpected(std::move(error));
  }
  return scenario;
}

// Hands the file path, the parser and a "scenario " label to simcommon::load_scenario.
std::expected<Scenario, std::string> load_scenario(const std::string& path) {
  return simcommon::load_scenario(path, parse_scenario, "scenario ");
}

}  // namespace quorvex::sim
