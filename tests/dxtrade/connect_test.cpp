// The login's choice of account against quorvex-sim, in process and with short waits: which
// configured accounts it takes, and which it refuses with which error.

#include "dxtrade/connect.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "fakes/memory_keyring.hpp"
#include "quorvex/keyring.hpp"
#include "support/short_login.hpp"

namespace quorvex::dxtrade {
namespace {

using e2e::Json;
using e2e::Simulator;
using e2e::TempDir;

// Two paper accounts and a live one; 10001 is current.
Json base_scenario() {
  return Json::parse(R"({
    "credentials": {"username": "acct-user", "password": "acct-pass"},
    "currentAccount": "10001",
    "accounts": [
      {"id": "10001", "accountCode": "PAPER-1", "paperMoney": true},
      {"id": "10002", "accountCode": "PAPER-2", "paperMoney": true},
      {"id": "20001", "paperMoney": false}
    ],
    "userSettings": {"DEFAULT_ORDER_ROUTE_10001 STOCK": "SMART",
                     "DEFAULT_ORDER_ROUTE_10002 STOCK": "SMART"},
    "push": {"heartbeatMs": 50}
  })");
}

class ConnectAccountChoice : public ::testing::Test {
 protected:
  Result<BrokerSession> connect_to(const Json& scenario, std::optional<std::string> account,
                                   bool allow_live) {
    const e2e::fs::path dir = m_dir.path() / std::to_string(m_runs++);
    e2e::fs::create_directories(dir);
    m_sim = std::make_unique<Simulator>(dir, scenario);
    EXPECT_TRUE(m_sim->started());
    m_keyring.secrets[{std::string(k_keyring_service), "username"}] = "acct-user";
    m_keyring.secrets[{std::string(k_keyring_service), "password"}] = "acct-pass";
    Config config;
    config.broker.base_url = m_sim->base_url();
    config.account.id = std::move(account);
    config.account.allow_live = allow_live;
    return connect(config, testing::short_login(m_keyring, std::chrono::milliseconds(600)));
  }

  TempDir m_dir;
  int m_runs = 0;
  testing::MemoryKeyring m_keyring;
  std::unique_ptr<Simulator> m_sim;
};

TEST_F(ConnectAccountChoice, AConfiguredAccountThePlatformDoesNotHaveIsNamedNotGuarded) {
  const std::string unknown_in_list =
      "config error: Account 30001 is not among the accounts of this login: 10001 (PAPER-1), "
      "10002 (PAPER-2), 20001 (?)";
  Json refusing = base_scenario();
  refusing["switch"] = Json{{"status", 403}, {"body", "denied"}};
  Json without_accounts = base_scenario();
  without_accounts["push"]["burst"] = Json::array({"ORDERS", "USER_SETTINGS"});

  struct Case {
    const char* name;
    Json scenario;
    const char* account;  // nullptr: none configured
    bool allow_live;
    std::string error;  // empty: the login succeeds
  };
  const Case cases[] = {
      // The platform answers the switch with 404: not an account, whatever allow_live says.
      {"unknown", base_scenario(), "30001", false, unknown_in_list},
      {"unknown, live allowed", base_scenario(), "30001", true, unknown_in_list},
      // A refused switch decides nothing: the listed accounts do.
      {"unknown, switch refused", refusing, "30001", true, unknown_in_list},
      {"live, switch refused", refusing, "20001", false,
       "live account guard: account 20001 is not a paper account (paperMoney=Some(false)). Set "
       "allow_live = true to trade on live accounts."},
      {"paper, switch refused", refusing, "10002", false, ""},
      {"paper", base_scenario(), "10002", false, ""},
      // Without any account reported, the switch's 404 says the account does not exist...
      {"unknown, nothing listed", without_accounts, "30001", true,
       "config error: Account 30001 is not among the accounts of this login: "},
      // ...while an account it took is judged by the guard, which knows no current account.
      {"known, nothing listed", without_accounts, "10002", false,
       "live account guard: account unknown is not a paper account (paperMoney=None). Set "
       "allow_live = true to trade on live accounts."},
      {"known, nothing listed, live allowed", without_accounts, "10002", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<BrokerSession> session = connect_to(
        c.scenario, c.account ? std::optional<std::string>(c.account) : std::nullopt, c.allow_live);
    if (c.error.empty()) {
      EXPECT_TRUE(session) << session.error().display();
    } else {
      ASSERT_FALSE(session);
      EXPECT_EQ(session.error().display(), c.error);
    }
  }
}

}  // namespace
}  // namespace quorvex::dxtrade
