#include "dxtrade/handle.hpp"

#include <utility>

namespace quorvex::dxtrade {

namespace {

Error not_available(std::string_view operation) {
  return Error::http(std::string(operation) + " is not available yet");
}

}  // namespace

DxTradeHandle::DxTradeHandle(Fields fields)
    : m_base_url(normalize_base_url(fields.base_url)),
      m_csrf_token(std::move(fields.csrf_token)),
      m_tracking_id(std::move(fields.tracking_id)),
      m_default_stock_route(std::move(fields.default_stock_route)),
      m_agent(std::move(fields.agent)),
      m_cookies(std::move(fields.cookies)),
      m_current_account_id(std::move(fields.current_account_id)) {}

std::optional<std::string> DxTradeHandle::current_account_id() const {
  std::scoped_lock lock(m_account_mutex);
  return m_current_account_id;
}

CookieJar DxTradeHandle::cookies() const {
  std::scoped_lock lock(m_cookies_mutex);
  return m_cookies;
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
    response = send_account_switch(*m_agent, m_base_url, m_csrf_token, account_id, m_cookies);
  }
  if (!response) {
    return std::unexpected(std::move(response.error()));
  }
  if (response->status >= 400) {
    return std::unexpected(status_error(*response));
  }
  std::scoped_lock lock(m_account_mutex);
  m_current_account_id = account_id;
  return {};
}

Result<std::string> DxTradeHandle::place_order(
    const std::string& /*symbol*/, const std::string& /*side*/, double /*quantity*/,
    const std::string& /*order_type*/, std::optional<double> /*limit_price*/,
    const std::string& /*time_in_force*/, const std::optional<std::string>& /*position_effect*/,
    const std::optional<std::string>& /*instrument_id*/) {
  return std::unexpected(not_available("place_order"));
}

Result<std::string> DxTradeHandle::cancel_order(const std::string& /*account_id*/,
                                                const std::string& /*order_id*/) {
  return std::unexpected(not_available("cancel_order"));
}

Result<std::string> DxTradeHandle::close_position(const std::string& /*position_code*/,
                                                  const std::string& /*symbol*/) {
  return std::unexpected(not_available("close_position"));
}

Result<std::vector<SymbolSuggest>> DxTradeHandle::search_symbol(const std::string& /*query*/) {
  return std::unexpected(not_available("search_symbol"));
}

Result<Instrument> DxTradeHandle::get_instrument_info(const std::string& /*symbol*/) {
  return std::unexpected(not_available("get_instrument_info"));
}

Result<void> DxTradeHandle::subscribe_quotes(const std::vector<std::string>& /*symbols*/) {
  return std::unexpected(not_available("subscribe_quotes"));
}

Result<void> DxTradeHandle::request_order_history(std::int64_t /*from_ms*/,
                                                  std::int64_t /*to_ms*/) {
  return std::unexpected(not_available("request_order_history"));
}

Result<void> DxTradeHandle::request_short_locate(const std::string& /*symbol*/,
                                                 std::int64_t /*quantity*/) {
  return std::unexpected(not_available("request_short_locate"));
}

Result<void> DxTradeHandle::accept_short_locate(const std::string& /*request_id*/) {
  return std::unexpected(not_available("accept_short_locate"));
}

Result<void> DxTradeHandle::decline_short_locate(const std::string& /*request_id*/) {
  return std::unexpected(not_available("decline_short_locate"));
}

}  // namespace quorvex::dxtrade
