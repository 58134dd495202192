#include "connect.hpp"

#include "dxtrade/connect.hpp"
#include "ibkr/connect.hpp"

namespace quorvex {

Result<BrokerSession> connect(const Config& config) {
  if (config.broker.broker_type == BrokerType::Ibkr) {
    return ibkr::connect(config);
  }
  return dxtrade::connect(config);
}

}  // namespace quorvex
