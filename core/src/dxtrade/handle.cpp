/*
 * Implements the handle's locked accessors, the live-account guard, the header set and the account
 * switch. The cookie jar and the current account id each have a mutex, and no path here holds both
 * at once.
 */
#include "dxtrade/handle.hpp"

#include <mutex>
#include <string>
#include <utility>

namespace quorvex::dxtrade {

DxTradeHandle::DxTradeHandle(Fields fields)
    : m_base_url(normalize_base_url(fields.base_url)),
      m_csrf_token(std::move(fields.csrf_token)),
      m_tracking_id(std::move(fields.tracking_id)),
      m_default_stock_route(std::move(fields.default_stock_route)),
      m_agent(std::move(fields.agent)),
      m_allow_live(fields.allow_live),
      m_paper_money(std::move(fields.paper_money)),
      m_diagnostics(std::move(fields.diagnostics)),
      m_cookies(std::move(fields.cookies)),
      m_current_account_id(std::move(fields.current_account_id)) {}

// Returns a copy so the caller holds nothing that a later switch could change.
std::optional<std::string> DxTradeHandle::current_account_id() const {
  std::scoped_lock lock(m_account_mutex);
  return m_current_account_id;
}

CookieJar DxTradeHandle::cookies() const {
  std::scoped_lock lock(m_cookies_mutex);
  return m_cookies;
}

// With allow_live set, any account passes, even none. Otherwise an account passes only when it is
// listed as true. For example, with {"A": true, "B": absent}, "A" passes, while "B", an unlisted
// id or none are refused.
Result<std::optional<std::string>> DxTradeHandle::guarded(
    std::optional<std::string> account) const {
  if (m_allow_live) {
    return account;
  }
  if (!account) {
    return std::unexpected(Error::live_account_guard("unknown", std::nullopt));
  }
  const auto listed = m_paper_money.find(*account);
  const std::optional<bool> paper =
      listed != m_paper_money.end() ? listed->second : std::optional<bool>();
  if (paper != std::optional<bool>(true)) {
    return std::unexpected(Error::live_account_guard(*account, paper));
  }
  return account;
}

HeaderList DxTradeHandle::auth_headers() const {
  std::scoped_lock lock(m_cookies_mutex);
  return api_call_headers(m_base_url, m_csrf_token, m_tracking_id, m_cookies);
}

Result<void> DxTradeHandle::switch_account(const std::string& account_id) {
  Result<HttpResponse> response;
  {
    // The switch reply replaces session cookies; hold the jar for the whole request.
    std::scoped_lock lock(m_cookies_mutex);
    response = send_account_switch(*m_agent, m_base_url, m_csrf_token, account_id, m_cookies,
                                   *m_diagnostics);
  }
  if (!response) {
    return std::unexpected(std::move(response.error()));
  }
  // A refused switch leaves the current account id as it was.
  if (response->status >= 400) {
    return std::unexpected(status_error(*response));
  }
  // The account lock is taken only after the jar's lock is released, which keeps the two locks
  // apart.
  std::scoped_lock lock(m_account_mutex);
  m_current_account_id = account_id;
  return {};
}

}  // namespace quorvex::dxtrade
