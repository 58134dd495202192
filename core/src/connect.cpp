#include "connect.hpp"

#include <utility>

#include "dxtrade/connect.hpp"
#include "ibkr/connect.hpp"

namespace quorvex {

Result<BrokerSession> connect(const Config& config, std::shared_ptr<Diagnostics> diagnostics) {
  if (config.broker.broker_type == BrokerType::Ibkr) {
    return ibkr::connect(config, {.diagnostics = std::move(diagnostics)});
  }
  return dxtrade::connect(config, {.diagnostics = std::move(diagnostics)});
}

}  // namespace quorvex
