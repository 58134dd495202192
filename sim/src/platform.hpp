#pragma once

// The simulated DXtrade platform: login, sessions, the REST API and what each push channel
// receives. It sees requests and replies as plain values (http_message.hpp) and push channels
// as `PushSink`s; the server owns every socket and every timer. Not thread-safe: one thread
// drives it.

#include <chrono>
#include <cstdint>
#include <functional>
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
  using Clock = std::chrono::steady_clock;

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

  // The platform's later steps: what the scenario has it do some time after a request (an order
  // filled after a while, an offer that expires). A step without delay runs within the request.
  // `wake` is told the due time of each step scheduled, so that the server can arm a timer; it
  // must not call back into the platform. Null: nobody is told.
  void on_step_scheduled(std::function<void(Clock::time_point)> wake);
  // Runs every step due at `now`, earliest first (steps due together in the order they were
  // scheduled), including those that the steps run schedule without delay. A step scheduled by a
  // step is due its delay after that step's due time.
  void run_due_steps(Clock::time_point now);
  std::size_t pending_steps() const { return m_steps.size(); }

 private:
  struct Session;
  struct Route;
  struct Step {
    Clock::time_point due;
    std::uint64_t sequence;
    std::function<void()> run;
  };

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
  // The "id" of the scenario's instrument with that symbol, as text.
  std::optional<std::string> instrument_id_of(std::string_view symbol) const;

  // Runs `step` at once when `delay` is zero, else keeps it for `run_due_steps`.
  void schedule(std::chrono::milliseconds delay, std::function<void()> step);
  // Step `index` of an order's answer: its status (and fill) pushed, then the next step
  // scheduled. An order that has ended meanwhile (cancelled) takes no more steps. A fill of an
  // order that closes the position with code `closing` reduces the position.
  void order_step(const std::string& account_id, std::int64_t order_id,
                  const std::vector<OrderStep>& steps, std::size_t index,
                  const std::optional<std::string>& closing);
  void cancel_step(const std::string& account_id, const std::string& chain);
  // The desk's answer to a short locate that waits for a price, and the end of an offer.
  void locate_answer_step(const std::string& account_id, const std::string& locate_id);
  void locate_expiry_step(const std::string& account_id, const std::string& locate_id);

  Scenario m_scenario;
  std::map<std::string, Session, std::less<>> m_sessions;
  std::int64_t m_next_order_id = 600001;
  std::int64_t m_next_locate_id = 910001;
  std::vector<Step> m_steps;
  std::optional<Clock::time_point> m_step_time;  // the due time of the step running
  std::uint64_t m_steps_scheduled = 0;
  std::function<void(Clock::time_point)> m_wake;
};

}  // namespace quorvex::sim
