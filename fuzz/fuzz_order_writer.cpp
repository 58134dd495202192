#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include <fuzzer/FuzzedDataProvider.h>

#include "json_writer.hpp"
#include "records.hpp"

// An order built from the input must be written byte for byte as the JSON value writer writes it,
// in every layout.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto text = [&]() -> std::optional<std::string> {
    if (!input.ConsumeBool()) {
      return std::nullopt;
    }
    return input.ConsumeRandomLengthString(64);
  };
  const auto number = [&]() -> std::optional<double> {
    if (!input.ConsumeBool()) {
      return std::nullopt;
    }
    return std::bit_cast<double>(input.ConsumeIntegral<std::uint64_t>());
  };
  const auto integer = [&]() -> std::optional<std::int64_t> {
    if (!input.ConsumeBool()) {
      return std::nullopt;
    }
    return input.ConsumeIntegral<std::int64_t>();
  };

  quorvex::Order order;
  order.account = text();
  order.order_id = text();
  order.order_code = text();
  order.version = integer();
  order.client_order_id = text();
  order.action_code = text();
  order.leg_count = integer();
  order.type = text();
  order.instrument = text();
  order.status = text();
  if (input.ConsumeBool()) {
    order.final_status = input.ConsumeBool();
  }
  order.side = text();
  order.tif = text();
  if (input.ConsumeBool()) {
    order.legs.emplace();
    for (int n = input.ConsumeIntegralInRange(0, 3); n > 0; --n) {
      quorvex::OrderLeg leg;
      leg.instrument = text();
      leg.position_effect = text();
      leg.price = number();
      leg.leg_ratio = number();
      leg.quantity = number();
      leg.filled_quantity = number();
      leg.remaining_quantity = number();
      leg.average_price = number();
      order.legs->push_back(std::move(leg));
    }
  }
  order.issue_time = text();
  order.transaction_time = text();
  order.order_chain_id = text();
  order.quantity = number();
  order.limit_price = number();
  order.average_price = number();
  order.filled_quantity = number();
  order.remaining_quantity = number();
  order.time_in_force = text();

  for (const int indent : {-1, 0, 2}) {
    const std::string direct = quorvex::order_to_json(order, indent);
    const std::string reference = quorvex::json::order_text_by_value(order, indent);
    if (direct != reference) {
      std::fprintf(stderr, "indent %d\nwrote:        %s\nvalue writer: %s\n", indent,
                   direct.c_str(), reference.c_str());
      std::abort();
    }
  }
  return 0;
}
