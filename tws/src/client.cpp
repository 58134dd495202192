/*
 * Client forwards each call to a shared detail::Session and turns a missing session (left behind
 * by a move) into a NotConnected error or a neutral value such as 0, an empty string or nullopt.
 * Most requests hand back the Session's Subscription unchanged. matching_symbols and
 * contract_details instead read the whole answer here through next_answer, which waits at most the
 * session's answer time limit for each item and cancels the look-up when TWS stays silent. Moving
 * into a Client or destroying one closes the session it held.
 */
#include "tws/client.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "session.hpp"

namespace tws {

namespace {

// Every request on a Client whose session has been moved out fails with this error.
Error moved_from() { return Error{ErrorCode::NotConnected, 0, "not connected to TWS"}; }

// The next item of a look-up's answer, waiting at most the answer time limit; nullopt once the
// answer has ended (its error() says why). A look-up TWS leaves unanswered is given up.
template <typename Item>
Result<std::optional<Item>> next_answer(Subscription<Item>& answer, const detail::Session& session,
                                        std::string_view request) {
  if (std::optional<Item> item = answer.next_for(session.answer_timeout())) {
    return item;
  }
  // Nothing arrived. ended() is true only once the queue is also empty, so a finished answer
  // yields nullopt, and callers read error() to tell a complete answer from a failed one.
  if (answer.ended()) {
    return std::optional<Item>();
  }
  // Cancelling before the time-out is reported ends the channel, so a late answer from TWS is
  // dropped instead of queued, and the request's cancel message goes out where the protocol has
  // one.
  answer.cancel();
  return std::unexpected(session.no_answer(request));
}

}  // namespace

Result<Client> Client::connect(std::string_view address, int client_id,
                               const ConnectOptions& options) {
  auto session = detail::Session::open(address, client_id, options);
  if (!session) {
    return std::unexpected(std::move(session.error()));
  }
  return Client(std::move(*session));
}

Client::Client(std::shared_ptr<detail::Session> session) : m_session(std::move(session)) {}

Client::Client(Client&& other) noexcept = default;

// Closes the session this Client held before taking the other's; a self-move leaves the connection
// open.
Client& Client::operator=(Client&& other) noexcept {
  if (this != &other) {
    if (m_session) {
      m_session->close();
    }
    // A moved shared_ptr is left empty, so `other` now answers every request with moved_from().
    m_session = std::move(other.m_session);
  }
  return *this;
}

Client::~Client() {
  if (m_session) {
    m_session->close();
  }
}

int Client::server_version() const { return m_session ? m_session->server_version() : 0; }

std::string Client::connection_time() const {
  return m_session ? m_session->connection_time() : std::string();
}

int Client::client_id() const { return m_session ? m_session->client_id() : 0; }

std::chrono::milliseconds Client::answer_timeout() const {
  // Without a session, the library default k_answer_timeout is still reported, so callers get a
  // usable limit.
  return m_session ? m_session->answer_timeout() : k_answer_timeout;
}

bool Client::is_connected() const { return m_session && m_session->is_connected(); }

void Client::disconnect() {
  if (m_session) {
    m_session->close();
  }
}

Result<std::vector<std::string>> Client::managed_accounts() {
  if (!m_session) {
    return std::unexpected(moved_from());
  }
  return m_session->managed_accounts();
}

int Client::next_order_id() { return m_session ? m_session->next_order_id() : 0; }

Result<Subscription<AccountSummaryUpdate>> Client::account_summary(std::string_view group,
                                                                   std::string_view tags) {
  if (!m_session) {
    return std::unexpected(moved_from());
  }
  return m_session->account_summary(group, tags);
}

Result<Subscription<PositionUpdate>> Client::positions() {
  if (!m_session) {
    return std::unexpected(moved_from());
  }
  return m_session->positions();
}

Result<Subscription<OpenOrdersUpdate>> Client::all_open_orders() {
  if (!m_session) {
    return std::unexpected(moved_from());
  }
  return m_session->all_open_orders();
}

Result<Subscription<OrderUpdate>> Client::order_updates() {
  if (!m_session) {
    return std::unexpected(moved_from());
  }
  return m_session->order_updates();
}

Result<Subscription<Pnl>> Client::pnl(std::string_view account, std::string_view model_code) {
  if (!m_session) {
    return std::unexpected(moved_from());
  }
  return m_session->pnl(account, model_code);
}

Result<void> Client::place_order(int order_id, const Contract& contract, const NewOrder& order) {
  if (!m_session) {
    return std::unexpected(moved_from());
  }
  return m_session->place_order(order_id, contract, order);
}

Result<Subscription<CancelOrderUpdate>> Client::cancel_order(
    int order_id, std::string_view manual_order_cancel_time) {
  if (!m_session) {
    return std::unexpected(moved_from());
  }
  return m_session->cancel_order(order_id, manual_order_cancel_time);
}

Result<std::vector<ContractDescription>> Client::matching_symbols(std::string_view pattern) {
  if (!m_session) {
    return std::unexpected(moved_from());
  }
  auto answer = m_session->start_matching_symbols(pattern);
  if (!answer) {
    return std::unexpected(std::move(answer.error()));
  }
  // The matching-symbols answer is read as one item carrying every description; only that first
  // item is taken.
  auto samples = next_answer(*answer, *m_session, "matching symbols");
  if (!samples) {
    return std::unexpected(std::move(samples.error()));
  }
  if (*samples) {
    return std::move((*samples)->descriptions);
  }
  // An answer that ended with no item yields TWS's error for the request if there was one; a
  // normal end with nothing delivered is reported as ConnectionLost.
  return std::unexpected(answer->error().value_or(
      Error{ErrorCode::ConnectionLost, 0, "the matching-symbols request ended without an answer"}));
}

Result<std::vector<ContractDetails>> Client::contract_details(const Contract& contract) {
  if (!m_session) {
    return std::unexpected(moved_from());
  }
  auto answer = m_session->start_contract_details(contract);
  if (!answer) {
    return std::unexpected(std::move(answer.error()));
  }
  std::vector<ContractDetails> details;
  // Reads until the answer ends. Each item gets its own full time limit, so a slow stream of
  // details can take longer than one limit in total.
  for (;;) {
    auto item = next_answer(*answer, *m_session, "contract details");
    if (!item) {
      return std::unexpected(std::move(item.error()));
    }
    if (!*item) {
      break;
    }
    details.push_back(std::move(**item));
  }
  // An answer ended by an error discards the details gathered so far.
  if (auto error = answer->error()) {
    return std::unexpected(std::move(*error));
  }
  return details;
}

Result<Subscription<MarketDataUpdate>> Client::market_data(const Contract& contract,
                                                           std::string_view generic_ticks,
                                                           bool snapshot,
                                                           bool regulatory_snapshot) {
  if (!m_session) {
    return std::unexpected(moved_from());
  }
  return m_session->market_data(contract, generic_ticks, snapshot, regulatory_snapshot);
}

Result<void> Client::request_market_data_type(int type) {
  if (!m_session) {
    return std::unexpected(moved_from());
  }
  return m_session->request_market_data_type(type);
}

Result<std::int64_t> Client::current_time() {
  if (!m_session) {
    return std::unexpected(moved_from());
  }
  return m_session->current_time();
}

// Never waits: it returns a queued notice if there is one, and nullopt without a session.
std::optional<Notice> Client::poll_notice() {
  return m_session ? m_session->poll_notice() : std::nullopt;
}

}  // namespace tws
