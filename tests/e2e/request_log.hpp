#pragma once

// The simulators' request logs (`--log`), read back and searched: what quorvex-sim received
// (HTTP requests, push-channel upgrades and messages) and what quorvex-tws-sim received (TWS
// messages). A test says in one line that a request went out, or that none did:
//
//   EXPECT_EQ(sim.request_log().count(dx::order_entry().with_body(R"({"orderSide":"BUY"})")), 1u);
//   EXPECT_THAT(sim.request_log().trading(), IsEmpty());
//   EXPECT_THAT(tws.message_log().trading(), IsEmpty());
//
// Each call reads the file again, so a log is read while its simulator runs; a line still being
// written is left for the next read.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/text_files.hpp"

namespace quorvex::e2e {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The complete lines of a log, each read as JSON; a line without its line end yet is left out.
inline std::vector<Json> read_log_entries(const fs::path& file) {
  std::string text = support::read_text_file(file);
  text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  std::vector<Json> entries;
  for (const std::string& line : support::lines_of(text)) {
    Json entry = Json::parse(line, nullptr, false);
    if (!entry.is_object()) {
      ADD_FAILURE() << "unreadable log line: " << line;
      continue;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// A query value with its percent-escapes undone ("+" stays as it is).
inline std::string percent_decoded(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') {
      return c - '0';
    }
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Whether `whole` holds `part`: an object every member of `part` with a value that holds the
// member's value, a list as many elements each holding the one of `part` at its place, anything
// else an equal value (numbers by value: 150 equals 150.0).
inline bool json_holds(const Json& whole, const Json& part) {
  if (part.is_object()) {
    return whole.is_object() &&
           std::all_of(part.items().begin(), part.items().end(), [&whole](const auto& member) {
             const auto found = whole.find(member.key());
             return found != whole.end() && json_holds(*found, member.value());
           });
  }
  if (part.is_array()) {
    if (!whole.is_array() || whole.size() != part.size()) {
      return false;
    }
    for (std::size_t i = 0; i < part.size(); ++i) {
      if (!json_holds(whole[i], part[i])) {
        return false;
      }
    }
    return true;
  }
  return whole == part;
}

// One line of quorvex-sim's log.
struct LoggedRequest {
  std::string kind;  // "http", "upgrade" or "ws"
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The target without its query.
  std::string path() const { return target.substr(0, target.find('?')); }

  // The query's parameters in order, names and values percent-decoded.
  std::vector<std::pair<std::string, std::string>> query() const {
    std::vector<std::pair<std::string, std::string>> parameters;
    const std::size_t mark = target.find('?');
    if (mark == std::string::npos) {
      return parameters;
    }
    std::string_view rest = std::string_view(target).substr(mark + 1);
    while (!rest.empty()) {
      const std::string_view parameter = rest.substr(0, rest.find('&'));
      rest.remove_prefix(std::min(rest.size(), parameter.size() + 1));
      const std::size_t equals = parameter.find('=');
      parameters.emplace_back(percent_decoded(parameter.substr(0, equals)),
                              equals == std::string_view::npos
                                  ? std::string()
                                  : percent_decoded(parameter.substr(equals + 1)));
    }
    return parameters;
  }

  // Every value of the header (name compared without regard to case), in the order received.
  std::vector<std::string> header_values(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
      if (key.size() == name.size() &&
          std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
          })) {
        values.push_back(value);
      }
    }
    return values;
  }
};

// Which requests of quorvex-sim's log to find; an empty member matches anything.
struct DxRequestPattern {
  std::string kind = "http";
  std::string method;
  std::string path;  // the target without its query
  // Parameters the query holds with these values (decoded), among others.
  std::vector<std::pair<std::string, std::string>> query;
  std::optional<Json> body;  // the body, read as JSON, holds this (json_holds)

  DxRequestPattern with_query(std::string name, std::string value) && {
    query.emplace_back(std::move(name), std::move(value));
    return std::move(*this);
  }
  // `json` must be JSON text.
  DxRequestPattern with_body(std::string_view json) && {
    body = Json::parse(json);
    return std::move(*this);
  }

  bool matches(const LoggedRequest& request) const {
    if ((!kind.empty() && request.kind != kind) || (!method.empty() && request.method != method) ||
        (!path.empty() && request.path() != path)) {
      return false;
    }
    const auto parameters = request.query();
    for (const auto& wanted : query) {
      if (std::find(parameters.begin(), parameters.end(), wanted) == parameters.end()) {
        return false;
      }
    }
    return !body || json_holds(Json::parse(request.body, nullptr, false), *body);
  }
};

// The platform's trading requests as the DXtrade adapter sends them.
namespace dx {
inline DxRequestPattern order_precheck() {
  return {"http", "POST", "/api/prospectiveMetrics/orders/single", {}, {}};
}
inline DxRequestPattern order_entry() { return {"http", "POST", "/api/orders/single", {}, {}}; }
inline DxRequestPattern cancel() { return {"http", "DELETE", "/api/orders/cancel", {}, {}}; }
inline DxRequestPattern close_position() {
  return {"http", "POST", "/api/positions/close", {}, {}};
}
inline DxRequestPattern locate_issue() {
  return {"http", "POST", "/api/shortlocate/issue", {}, {}};
}
inline DxRequestPattern locate_accept() {
  return {"http", "POST", "/api/shortlocate/accept", {}, {}};
}
inline DxRequestPattern locate_decline() {
  return {"http", "POST", "/api/shortlocate/decline", {}, {}};
}
inline DxRequestPattern quote_subscription() { return {"http", "PUT", "/api/marketdata", {}, {}}; }
// Every request that acts on an account: an order and its pre-check, a cancel, a close, a short
// locate asked for or accepted (a decline costs nothing and is left out).
inline std::vector<DxRequestPattern> trading() {
  return {order_precheck(), order_entry(),  cancel(),
          close_position(), locate_issue(), locate_accept()};
}
}  // namespace dx

// quorvex-sim's log file.
class DxRequestLog {
 public:
  explicit DxRequestLog(fs::path file) : m_file(std::move(file)) {}

  // Every request logged so far, in order.
  std::vector<LoggedRequest> all() const {
    std::vector<LoggedRequest> list;
    for (const Json& entry : read_log_entries(m_file)) {
      if (entry.value("kind", "") == "signal") {
        continue;
      }
      LoggedRequest request{entry.value("kind", ""),
                            entry.value("method", ""),
                            entry.value("target", ""),
                            {},
                            entry.value("body", "")};
      for (const Json& header : entry.value("headers", Json::array())) {
        request.headers.emplace_back(header.at(0).get<std::string>(),
                                     header.at(1).get<std::string>());
      }
      list.push_back(std::move(request));
    }
    return list;
  }

  // The requests that match any of the patterns, in order.
  std::vector<LoggedRequest> find(std::initializer_list<DxRequestPattern> patterns) const {
    return find(std::vector<DxRequestPattern>(patterns));
  }
  std::vector<LoggedRequest> find(const std::vector<DxRequestPattern>& patterns) const {
    std::vector<LoggedRequest> found;
    for (LoggedRequest& request : all()) {
      if (std::any_of(patterns.begin(), patterns.end(),
                      [&request](const DxRequestPattern& p) { return p.matches(request); })) {
        found.push_back(std::move(request));
      }
    }
    return found;
  }
  std::size_t count(const DxRequestPattern& pattern) const { return find({pattern}).size(); }

  // The trading requests (dx::trading) received so far.
  std::vector<LoggedRequest> trading() const { return find(dx::trading()); }

 private:
  fs::path m_file;
};

// One message of quorvex-tws-sim's log.
struct LoggedMessage {
  std::uint64_t connection = 0;
  std::optional<int> client_id;  // once the session has started
  int message_id = 0;
  std::string name;  // "placeOrder", ...; "unknown" for what the simulator does not name
  std::vector<std::string> fields;
};

// Which TWS messages to find; an empty name matches any.
struct TwsMessagePattern {
  std::string name;
  std::vector<std::pair<std::size_t, std::string>> fields;  // field index, value

  TwsMessagePattern with_field(std::size_t index, std::string value) && {
    fields.emplace_back(index, std::move(value));
    return std::move(*this);
  }

  bool matches(const LoggedMessage& message) const {
    return (name.empty() || message.name == name) &&
           std::all_of(fields.begin(), fields.end(), [&message](const auto& field) {
             return field.first < message.fields.size() &&
                    message.fields[field.first] == field.second;
           });
  }
};

namespace tws_messages {
inline TwsMessagePattern place_order() { return {"placeOrder", {}}; }
inline TwsMessagePattern cancel_order() { return {"cancelOrder", {}}; }
inline TwsMessagePattern market_data() { return {"reqMktData", {}}; }
// Every message that places or cancels an order.
inline std::vector<TwsMessagePattern> trading() { return {place_order(), cancel_order()}; }
}  // namespace tws_messages

// quorvex-tws-sim's log file.
class TwsMessageLog {
 public:
  explicit TwsMessageLog(fs::path file) : m_file(std::move(file)) {}

  // Every message logged so far, in order (hellos, bad bytes and signals left out).
  std::vector<LoggedMessage> all() const {
    std::vector<LoggedMessage> list;
    for (const Json& entry : read_log_entries(m_file)) {
      if (entry.value("kind", "") != "message") {
        continue;
      }
      LoggedMessage message;
      message.connection = entry.value("conn", std::uint64_t{0});
      if (entry.contains("clientId")) {
        message.client_id = entry.at("clientId").get<int>();
      }
      message.message_id = entry.value("msgId", 0);
      message.name = entry.value("name", "");
      message.fields = entry.value("fields", std::vector<std::string>{});
      list.push_back(std::move(message));
    }
    return list;
  }

  // The messages that match any of the patterns, in order.
  std::vector<LoggedMessage> find(std::initializer_list<TwsMessagePattern> patterns) const {
    return find(std::vector<TwsMessagePattern>(patterns));
  }
  std::vector<LoggedMessage> find(const std::vector<TwsMessagePattern>& patterns) const {
    std::vector<LoggedMessage> found;
    for (LoggedMessage& message : all()) {
      if (std::any_of(patterns.begin(), patterns.end(),
                      [&message](const TwsMessagePattern& p) { return p.matches(message); })) {
        found.push_back(std::move(message));
      }
    }
    return found;
  }
  std::size_t count(const TwsMessagePattern& pattern) const { return find({pattern}).size(); }

  // The fields of every message of this name ("placeOrder", "cancelOrder", ...).
  std::vector<std::vector<std::string>> fields_of(std::string_view name) const {
    std::vector<std::vector<std::string>> list;
    for (LoggedMessage& message : find({TwsMessagePattern{std::string(name), {}}})) {
      list.push_back(std::move(message.fields));
    }
    return list;
  }

  // The order messages (tws_messages::trading) received so far.
  std::vector<LoggedMessage> trading() const { return find(tws_messages::trading()); }

 private:
  fs::path m_file;
};

}  // namespace quorvex::e2e
