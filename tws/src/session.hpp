#pragma once

// One TWS API connection: the socket, the reader thread, and the routing of decoded messages to
// the subscriptions waiting for them. Client is a thin owner of a Session.
//
// Threads: the reader takes bytes off the socket and routes them; the writer puts the requests
// that callers (and the reader's own follow-ups) handed over onto the socket, in order. Nobody
// else touches the socket, so the reader never waits behind a writer stuck on a full socket.
//
// Locks: m_mutex guards the session state and every routing table; m_outbox_mutex the queue of
// requests; m_write_mutex the record of a detached session. They are never nested, except that
// channel locks are taken last and never held across another lock.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tws/client.hpp"

namespace tws::detail {

class Session : public std::enable_shared_from_this<Session> {
 public:
  // Request ids start far above the order ids a client uses, so that an error's id names one or
  // the other.
  static constexpr int k_first_request_id = 1'000'000'000;
  static constexpr std::size_t k_notice_limit = 256;

  struct Token {};
  Session(Token, int fd, int client_id, int first_request_id, bool detached,
          const ConnectOptions& options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  static Result<std::shared_ptr<Session>> open(std::string_view address, int client_id,
                                               const ConnectOptions& options);

  // A session without a socket, for tests and fuzzing: bytes arrive only through feed(), and
  // what it would send is kept for take_sent(). Of `options`, the answer time limit and the
  // bad-message callback apply.
  static std::shared_ptr<Session> detached(int client_id, int first_request_id,
                                           ConnectOptions options = {});

  // The reader's entry point: bytes as they came off the socket.
  void feed(std::string_view bytes);
  // Ends the connection (if it has not ended), joins the reader and closes the socket.
  void close();

  std::string take_sent();
  std::uint64_t frames_seen() const { return m_frames.load(); }

  int server_version() const { return m_server_version.load(); }
  std::string connection_time() const;
  int client_id() const { return m_client_id; }
  std::chrono::milliseconds answer_timeout() const { return m_answer_timeout; }
  // ErrorCode::Timeout: TWS did not answer `request` ("the account list") in time.
  Error no_answer(std::string_view request) const;
  bool is_connected() const { return !m_closed.load(); }
  bool is_ready() const;

  Result<std::vector<std::string>> managed_accounts();
  int next_order_id() { return m_next_order_id.fetch_add(1); }
  Result<Subscription<AccountSummaryUpdate>> account_summary(std::string_view group,
                                                             std::string_view tags);
  Result<Subscription<PositionUpdate>> positions();
  Result<Subscription<OpenOrdersUpdate>> all_open_orders();
  Result<Subscription<OrderUpdate>> order_updates();
  Result<Subscription<Pnl>> pnl(std::string_view account, std::string_view model_code);
  Result<void> place_order(int order_id, const Contract& contract, const NewOrder& order);
  Result<Subscription<CancelOrderUpdate>> cancel_order(int order_id, std::string_view manual_time);
  Result<Subscription<SymbolSamples>> start_matching_symbols(std::string_view pattern);
  Result<Subscription<ContractDetails>> start_contract_details(const Contract& contract);
  Result<Subscription<MarketDataUpdate>> market_data(const Contract& contract,
                                                     std::string_view generic_ticks, bool snapshot,
                                                     bool regulatory_snapshot);
  Result<void> request_market_data_type(int type);
  Result<std::int64_t> current_time();
  std::optional<Notice> poll_notice();

 private:
  enum class Phase { AwaitingVersion, AwaitingReady, Ready, Closed };
  enum class Stage { Waiting, Initial, Live };

  template <typename Item>
  struct Member {
    std::uint64_t id = 0;
    std::shared_ptr<Channel<Item>> channel;
    Stage stage = Stage::Waiting;
  };

  // A protocol request without a request id (positions, open orders) shared by every
  // subscriber. Each subscriber needs one complete answer ("round"); one that arrives while a
  // round is under way waits for the next one.
  template <typename Item>
  struct Fanout {
    std::vector<Member<Item>> members;
    bool round_open = false;
    // The last subscriber left while a list was coming: cancel once it is complete, so that
    // its tail cannot be taken for the start of a later subscriber's list.
    bool cancel_after_round = false;
  };

  void start_reader();
  void reader_loop();
  void start_writer();
  void writer_loop();
  // Stops taking requests and forgets those not yet written.
  void close_outbox();
  Result<void> send(std::string_view bytes);
  void end_connection(Error reason);
  Error read_end_error(int err) const;
  Error closed_error() const;  // takes m_mutex
  Error closed_error_locked() const;
  int allocate_request_id_locked();

  // What a routed message asks the session to send once no lock is held.
  struct FollowUp {
    bool request_positions = false;
    bool cancel_positions = false;
    bool request_open_orders = false;
  };

  void handle_frame(std::string_view payload);
  void handle_version_reply(std::string_view payload);
  void route(Message&& message);
  void on(UnknownMessage&, FollowUp&) {}
  void on(ExecutionDataEnd&, FollowUp&) {}  // no executions request is ever made
  void on(Notice& m, FollowUp&);
  void on(NextValidId& m, FollowUp&);
  void on(ManagedAccounts& m, FollowUp&);
  void on(AccountSummary& m, FollowUp&);
  void on(AccountSummaryEnd& m, FollowUp&);
  void on(Position& m, FollowUp&);
  void on(PositionEnd& m, FollowUp& follow_up);
  void on(OpenOrder& m, FollowUp&);
  void on(OrderStatus& m, FollowUp&);
  void on(OpenOrderEnd& m, FollowUp& follow_up);
  void on(ExecutionData& m, FollowUp&);
  void on(CommissionReport& m, FollowUp&);
  void on(OrderBound& m, FollowUp&);
  void on(Pnl& m, FollowUp&);
  void on(SymbolSamples& m, FollowUp&);
  void on(ContractData& m, FollowUp&);
  void on(ContractDataEnd& m, FollowUp&);
  void on(CurrentTime& m, FollowUp&);
  void on(TickPrice& m, FollowUp&) { to_market_data(m.req_id, std::move(m)); }
  void on(TickSize& m, FollowUp&) { to_market_data(m.req_id, std::move(m)); }
  void on(TickGeneric& m, FollowUp&) { to_market_data(m.req_id, std::move(m)); }
  void on(TickString& m, FollowUp&) { to_market_data(m.req_id, std::move(m)); }
  void on(TickReqParams& m, FollowUp&) { to_market_data(m.req_id, std::move(m)); }
  void on(MarketDataType& m, FollowUp&) { to_market_data(m.req_id, std::move(m)); }
  void on(TickSnapshotEnd& m, FollowUp&);
  void to_market_data(int req_id, MarketDataUpdate&& update);
  template <typename OrderMessage>
  void to_order_streams(OrderMessage& m);
  void route_notice(Notice&& notice);
  void notice_to_cancels_locked(const Notice& notice, bool warning);
  void report_bad_message(const DecodeError& error);
  void add_notice_locked(Notice notice);
  void check_ready_locked();
  void bump_order_id(int used_order_id);
  bool end_request_locked(int req_id, const Error& error);

  template <typename Item>
  using RequestMap = std::map<int, std::shared_ptr<Channel<Item>>>;
  // Callers waiting for the answer to a request without an id; one answer serves them all.
  template <typename Answer>
  using Waiters = std::vector<std::shared_ptr<Channel<Answer>>>;

  // Sends `request` and waits for its answer, for the connection to end, or for the answer time
  // limit; `what` names the request in the time-out's error.
  template <typename Answer>
  Result<Answer> ask(Waiters<Answer> Session::*waiters, std::string_view request,
                     std::string_view what);
  using CancelEncoder = std::string (*)(int req_id);

  // Registers a channel under a fresh request id and sends the request `encode(id)` makes. The
  // subscription's release forgets the id and, while connected, sends `cancel(id)` when given.
  // `request` names it in a time-out's error.
  template <typename Item, typename Encode>
  Result<Subscription<Item>> start_request(RequestMap<Item> Session::*requests, Encode encode,
                                           CancelEncoder cancel, std::string_view request);
  template <typename Item>
  void release_request(RequestMap<Item> Session::*requests, int req_id, CancelEncoder cancel);
  // Joins the list under way, or starts one by sending `request`: each subscriber gets one whole
  // list from its start. `release` runs when the subscription is released; `name` names the
  // request in a time-out's error.
  template <typename Item>
  Result<Subscription<Item>> join_round(Fanout<Item> Session::*fanout, std::string_view request,
                                        void (Session::*release)(std::uint64_t),
                                        std::string_view name);
  void release_positions(std::uint64_t member);
  void release_open_orders(std::uint64_t member);
  void release_order_stream(std::uint64_t member);
  void release_cancel(int order_id, std::uint64_t member);

  const int m_client_id;
  const bool m_detached;
  const std::chrono::milliseconds m_answer_timeout;
  const std::function<void(const Notice&)> m_on_bad_message;
  int m_fd;
  std::thread m_reader;
  std::thread m_writer;
  std::atomic<int> m_server_version{0};
  std::atomic<bool> m_closed{false};
  std::atomic<int> m_next_order_id{0};
  std::atomic<std::uint64_t> m_frames{0};

  // Only the reader touches it.
  wire::FrameBuffer m_in;

  std::mutex m_write_mutex;
  std::string m_sent;  // detached sessions only

  std::mutex m_outbox_mutex;
  std::condition_variable m_outbox_cv;
  std::deque<std::string> m_outbox;
  bool m_writing = false;  // the writer holds a request it took off the queue
  bool m_outbox_closed = false;

  std::mutex m_close_mutex;

  mutable std::mutex m_mutex;
  std::condition_variable m_state_cv;
  Phase m_phase = Phase::AwaitingVersion;
  std::optional<Error> m_close_error;
  std::string m_connection_time;
  bool m_have_next_id = false;
  bool m_have_accounts = false;
  std::optional<Notice> m_handshake_notice;
  std::deque<Notice> m_notices;
  const int m_first_request_id;
  int m_next_request_id;
  std::uint64_t m_next_member = 1;

  RequestMap<AccountSummaryUpdate> m_summaries;
  RequestMap<Pnl> m_pnls;
  RequestMap<SymbolSamples> m_symbols;
  RequestMap<ContractDetails> m_details;
  RequestMap<MarketDataUpdate> m_market_data;
  Waiters<std::vector<std::string>> m_account_waiters;
  Waiters<std::int64_t> m_time_waiters;
  Fanout<PositionUpdate> m_positions;
  Fanout<OpenOrdersUpdate> m_open_orders;
  std::vector<Member<OrderUpdate>> m_order_streams;
  std::multimap<int, Member<CancelOrderUpdate>> m_cancels;
};

}  // namespace tws::detail
