#include "broker.hpp"

namespace quorvex {

Result<void> BrokerHandle::subscribe_quotes(const std::vector<std::string>& /*symbols*/) {
  return {};
}

Result<std::vector<Position>> BrokerHandle::get_positions() { return std::vector<Position>{}; }

Result<std::vector<Order>> BrokerHandle::get_orders() { return std::vector<Order>{}; }

Result<void> BrokerHandle::request_order_history(std::int64_t /*from_ms*/, std::int64_t /*to_ms*/) {
  return {};
}

Result<void> BrokerHandle::request_short_locate(const std::string& /*symbol*/,
                                                std::int64_t /*quantity*/) {
  return std::unexpected(Error::http("Short locate not supported"));
}

Result<void> BrokerHandle::accept_short_locate(const std::string& /*request_id*/) {
  return std::unexpected(Error::http("Short locate not supported"));
}

Result<void> BrokerHandle::decline_short_locate(const std::string& /*request_id*/) {
  return std::unexpected(Error::http("Short locate not supported"));
}

void BrokerHandle::disconnect() {}

StreamThread& StreamThread::operator=(StreamThread&& other) noexcept {
  if (this != &other) {
    if (m_thread.joinable()) {
      m_thread.detach();
    }
    m_thread = std::move(other.m_thread);
  }
  return *this;
}

StreamThread::~StreamThread() {
  if (m_thread.joinable()) {
    m_thread.detach();
  }
}

}  // namespace quorvex
