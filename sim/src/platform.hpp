#pragma once

// The simulated DXtrade platform: login, sessions, the REST API and what each push channel
// receives. It sees requests and replies as plain values (http_message.hpp) and push channels
// as `PushSink`s; the server owns every socket. Not thread-safe: one thread drives it.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http_message.hpp"
#include "json_text.hpp"
#include "scenario.hpp"

namespace quorvex::sim {

// One open push channel, as the platform writes to it.
class PushSink {
 public:
  virtual ~PushSink() = default;
  // Queues one WebSocket text message; a closed channel drops it.
  virtual void send_text(std::string text) = 0;
  // Closes the channel once every queued message has gone out.
  virtual void close() = 0;
};

// How to answer a WebSocket upgrade to the push path.
struct UpgradeVerdict {
  // Accept the upgrade for this session; when absent, write `refusal` and close.
  std::optional<std::string> session_id;
  Reply refusal;
};

// What a newly opened push channel sends, and when.
struct PushPlan {
  bool close_at_once = false;  // close right after the upgrade, sending nothing
  std::chrono::milliseconds first_frame_delay{0};
  std::vector<std::string> burst;                 // WebSocket text messages, in order
  std::chrono::milliseconds heartbeat_period{0};  // zero: no heartbeat
  std::string heartbeat;                          // the heartbeat's text message
};

class Platform {
 public:
  explicit Platform(Scenario scenario);
  ~Platform();
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  // Whether a WebSocket upgrade to this path asks for the push channel.
  bool is_push_path(std::string_view path) const;

  // Answers every request that is not a WebSocket upgrade.
  Reply handle(const Request& request);

  // Judges a WebSocket upgrade to the push path.
  UpgradeVerdict upgrade(const Request& request);

  // Registers an accepted push channel of a session (from `upgrade`) and plans its opening.
  // The platform keeps only the weak pointer: a channel that has gone is skipped.
  PushPlan open_channel(const std::string& session_id, std::weak_ptr<PushSink> sink);

  // A text message a client sent on a push channel of the session.
  void receive(const std::string& session_id, std::string_view text);

  // Pushes the scenario's `onSignal` messages once, in order, to the sessions each is for.
  void play_on_signal();

  // Closes every open push channel (a normal close, once what is queued has gone out). Channels
  // opened later are served as usual.
  void close_channels();

 private:
  struct Session;
  struct Route;

  std::string relative_path(std::string_view path) const;
  Session* find_session(const Request& request);
  bool csrf_accepted(const Request& request) const;
  const Account* current_account(const Session& session) const;

  Reply login_page(const Request& request, Session* session);
  Reply login(const Request& request, Session* session);
  // The answer that `login` then gives a Location header when the scenario names one.
  Reply login_answer(const Request& request, Session* session);
  Reply switch_account(const Request& request, Session* session);
  Reply put_user_settings(const Request& request, Session* session);
  Reply precheck_order(const Request& request, Session* session);
  Reply place_order(const Request& request, Session* session);
  Reply cancel_order(const Request& request, Session* session);
  Reply close_position(const Request& request, Session* session);
  Reply suggest(const Request& request, Session* session);
  Reply instrument_info(const Request& request, Session* session);
  Reply subscribe_instruments(const Request& request, Session* session);
  Reply subscribe_quotes(const Request& request, Session* session);
  Reply order_history(const Request& request, Session* session);
  Reply issue_short_locate(const Request& request, Session* session);
  Reply accept_short_locate(const Request& request, Session* session);
  Reply decline_short_locate(const Request& request, Session* session);

  Reply login_success(const Request& request);
  Reply redirect_to_itself(const Request& request) const;
  // (type, envelope) pairs of a new channel's opening, after the opening message.
  std::vector<std::pair<std::string, std::string>> burst_messages(const Session& session) const;
  // Merges settings into the session's and pushes the whole result; false when the settings are
  // not an object of texts.
  bool save_user_settings(Session& session, const Json& settings);
  void push(Session& session, const std::string& message);
  void close_channels(Session& session);
  // To every session whose current account it is.
  void push_to_account(const Account& account, const std::string& message);
  // The account a command names: `id` when not empty, else the session's current account.
  Account* account_for(const Session& session, std::string_view id);
  // The short-locate order with that id among those in force for the account, or null.
  Json* find_locate(Account& account, std::string_view id);
  // The instrument's price as its quote shows it: mark price, else the mid of bid and ask.
  std::optional<double> quoted_price(std::string_view symbol) const;

  Scenario m_scenario;
  std::map<std::string, Session, std::less<>> m_sessions;
  std::int64_t m_next_order_id = 600001;
  std::int64_t m_next_locate_id = 910001;
};

}  // namespace quorvex::sim
