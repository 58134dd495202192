#pragma once

// An order whose every member is drawn from a source of values: the random orders of the order
// writer's test and of its fuzz target.

#include "records.hpp"

namespace quorvex::test {

// `Source` gives text(), number() and integer() (each an optional), present() (whether an
// optional member that is not one of those is there), flag() (a bool) and leg_count().
template <typename Source>
Order order_from(Source& source) {
  Order order;
  order.account = source.text();
  order.order_id = source.text();
  order.order_code = source.text();
  order.version = source.integer();
  order.client_order_id = source.text();
  order.action_code = source.text();
  order.leg_count = source.integer();
  order.type = source.text();
  order.instrument = source.text();
  order.status = source.text();
  if (source.present()) {
    order.final_status = source.flag();
  }
  order.side = source.text();
  order.tif = source.text();
  if (source.present()) {
    order.legs.emplace();
    for (int n = source.leg_count(); n > 0; --n) {
      order.legs->push_back({source.text(), source.text(), source.number(), source.number(),
                             source.number(), source.number(), source.number(), source.number()});
    }
  }
  order.issue_time = source.text();
  order.transaction_time = source.text();
  order.order_chain_id = source.text();
  order.quantity = source.number();
  order.limit_price = source.number();
  order.average_price = source.number();
  order.filled_quantity = source.number();
  order.remaining_quantity = source.number();
  order.time_in_force = source.text();
  return order;
}

}  // namespace quorvex::test
