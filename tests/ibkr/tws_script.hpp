#pragma once

// Messages a scripted TWS (tws/fake_tws.hpp) sends in the adapter's tests, written field by field
// in the layout of server version 176, and the requests it expects to read.

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_tws.hpp"
#include "tws/vectors.hpp"
#include "tws/wire.hpp"

namespace quorvex::ibkr::test {

using Fields = std::vector<std::string>;

inline Fields vector_fields(std::string_view name) {
  const std::string payload = tws_test::vector_payload(name);
  auto fields = tws::wire::split_fields(payload);
  return Fields(fields->begin(), fields->end());
}

struct OpenOrderSpec {
  int id = 42;
  std::string symbol = "AAPL";
  std::string action = "BUY";
  std::string quantity = "10";
  std::string type = "MKT";
  std::string limit_price = "0.0";
  std::string tif = "DAY";
  std::string account = "DU1234567";
  std::string status = "PreSubmitted";
  // 0: none yet, so that client and order id tell the order apart.
  std::string perm_id = "0";
  std::string client_id = "1";
};

// A complete openOrder message: the reference's example with the spec's values put in.
inline Fields open_order(const OpenOrderSpec& o) {
  Fields f = vector_fields("open_order");
  f[1] = std::to_string(o.id);
  f[3] = o.symbol;
  f[11] = o.symbol;
  f[13] = o.action;
  f[14] = o.quantity;
  f[15] = o.type;
  f[16] = o.limit_price;
  f[18] = o.tif;
  f[20] = o.account;
  f[24] = o.client_id;
  f[25] = o.perm_id;
  f[94] = o.status;
  return f;
}

inline Fields order_status(int id, std::string status, std::string filled, std::string remaining,
                           std::string average_price, std::string perm_id = "0",
                           std::string client_id = "1") {
  return {"3",
          std::to_string(id),
          std::move(status),
          std::move(filled),
          std::move(remaining),
          std::move(average_price),
          std::move(perm_id),
          "0",
          "0",
          std::move(client_id),
          "",
          "0"};
}

inline Fields position(std::string account, int con_id, std::string symbol, std::string quantity,
                       std::string average_cost) {
  return {"61",
          "3",
          std::move(account),
          std::to_string(con_id),
          symbol,
          "STK",
          "",
          "0.0",
          "",
          "",
          "NASDAQ",
          "USD",
          symbol,
          "NMS",
          std::move(quantity),
          std::move(average_cost)};
}

inline Fields summary_item(const std::string& request, std::string account, std::string tag,
                           std::string value, std::string currency = "USD") {
  return {"63",
          "1",
          request,
          std::move(account),
          std::move(tag),
          std::move(value),
          std::move(currency)};
}

// Reads the next request and checks its message id; returns its fields (empty when the client
// went quiet or closed).
inline Fields expect_request(tws_test::FakeConnection& tws, std::string_view message_id) {
  Fields request = tws.read_fields();
  EXPECT_FALSE(request.empty()) << "no request " << message_id;
  if (!request.empty()) {
    EXPECT_EQ(request[0], message_id);
  }
  return request;
}

}  // namespace quorvex::ibkr::test
