/*
 * Implements the live-account guard and the part of the IBKR handle that holds the connection and
 * the current account. Each operation copies the client's shared pointer under m_client_mutex and
 * then asks TWS without any lock held, so a concurrent disconnect() ends the connection only once
 * the last copy is dropped. The account id sits behind its own shared mutex, and tradable_account
 * runs the guard on every call, so switching to a live account does not get past it.
 */
#include "ibkr/handle.hpp"

#include <utility>

#include "ibkr/conversions.hpp"
#include "ibkr/snapshots.hpp"
#include "ibkr/trace.hpp"
#include "tws/client.hpp"

namespace quorvex::ibkr {

// allow_live is checked before the id is looked at. Otherwise paper means the "DU" prefix only:
// "DU123" passes and "U123" fails.
Result<void> guard_live_account(const std::string& account_id, bool allow_live) {
  if (allow_live) {
    return {};
  }
  const Account account = account_from_ibkr(account_id);
  if (account.paper_money == true) {
    return {};
  }
  return std::unexpected(Error::live_account_guard(account.id, account.paper_money));
}

// The quote feed gets a callback through client() and not the pointer, so after disconnect() its
// threads get the "disconnected" error.
IbkrHandle::IbkrHandle(std::shared_ptr<tws::Client> client, std::string current_account_id,
                       ShutdownFlag shutdown, bool allow_live,
                       std::shared_ptr<Diagnostics> diagnostics)
    : m_shutdown(std::move(shutdown)),
      m_client(std::move(client)),
      m_current_account_id(std::move(current_account_id)),
      m_allow_live(allow_live),
      m_diagnostics(std::move(diagnostics)),
      m_quotes([this] { return this->client(); }, m_diagnostics) {}

// The feed is stopped before members are destroyed, because its threads call back into this
// handle.
IbkrHandle::~IbkrHandle() { m_quotes.stop(); }

Result<std::shared_ptr<tws::Client>> IbkrHandle::client() const {
  std::lock_guard lock(m_client_mutex);
  if (!m_client) {
    return std::unexpected(Error::config("IBKR client disconnected"));
  }
  return m_client;
}

std::string IbkrHandle::current_account_id() const {
  std::shared_lock lock(m_account_mutex);
  return m_current_account_id;
}

// The new account is not checked here; the guard applies when a trading operation reads it.
Result<void> IbkrHandle::switch_account(const std::string& account_id) {
  std::unique_lock lock(m_account_mutex);
  m_current_account_id = account_id;
  return {};
}

Result<std::string> IbkrHandle::tradable_account() const {
  std::string account = current_account_id();
  if (auto guard = guard_live_account(account, m_allow_live); !guard) {
    return std::unexpected(std::move(guard.error()));
  }
  return account;
}

Result<void> IbkrHandle::subscribe_quotes(const std::vector<std::string>& symbols) {
  auto connection = client();
  if (!connection) {
    return std::unexpected(std::move(connection.error()));
  }
  return m_quotes.subscribe(**connection, symbols);
}

Result<std::vector<Position>> IbkrHandle::get_positions() {
  auto connection = client();
  if (!connection) {
    return std::unexpected(std::move(connection.error()));
  }
  // The account id is read after the client is taken, each under its own lock, never both at once.
  return fetch_positions(**connection, current_account_id(), *m_diagnostics);
}

Result<std::vector<Order>> IbkrHandle::get_orders() {
  auto connection = client();
  if (!connection) {
    return std::unexpected(std::move(connection.error()));
  }
  return fetch_open_orders(**connection, current_account_id(), *m_diagnostics);
}

void IbkrHandle::disconnect() {
  trace(*m_diagnostics, "[ibkr] disconnect: setting shutdown flag");
  // The flag is set first so the streamer's threads see the shutdown before their connection goes.
  m_shutdown->store(true, std::memory_order_relaxed);
  std::shared_ptr<tws::Client> released;
  {
    std::lock_guard lock(m_client_mutex);
    // Later client() calls fail from here on.
    released = std::exchange(m_client, nullptr);
  }
  // Let go outside the lock: the last reference closes the connection and waits for its reader.
  const bool had_client = released != nullptr;
  released.reset();
  if (had_client) {
    trace(*m_diagnostics, "[ibkr] disconnect: client dropped, subscriptions will unblock");
  } else {
    trace(*m_diagnostics, "[ibkr] disconnect: client already gone");
  }
  // The feed stops only after the connection is released, so its blocked requests can end.
  m_quotes.stop();
}

}  // namespace quorvex::ibkr
