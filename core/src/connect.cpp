/*
 * Sends a session request to the adapter its configured broker type selects, and gives the notice
 * shown when a broker takes no user name or password here.
 */
#include "quorvex/connect.hpp"

#include <utility>

#include "dxtrade/connect.hpp"
#include "ibkr/connect.hpp"

namespace quorvex {

Result<BrokerSession> connect(const Config& config, std::shared_ptr<Diagnostics> diagnostics) {
  if (config.broker.broker_type == BrokerType::Ibkr) {
    return ibkr::connect(config, {.diagnostics = std::move(diagnostics)});
  }
  // Every type but Ibkr, which here means only DxTrade, goes to the DXtrade adapter.
  return dxtrade::connect(config, {.diagnostics = std::move(diagnostics)});
}

// Returns text only for Interactive Brokers, whose login happens outside this program, and nullopt
// for every other type.
std::optional<std::string> login_elsewhere(BrokerType type) {
  if (type == BrokerType::Ibkr) {
    return "Interactive Brokers needs no user name or password here: the login happens in TWS or "
           "IB Gateway, which quorvex-cli connects to. Nothing was stored.";
  }
  return std::nullopt;
}

}  // namespace quorvex
