#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvex/records.hpp"

// Every record reader must turn any input into a record or an error, and a read order must be
// writable in both layouts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto order = quorvex::parse_order(text)) {
    (void)quorvex::order_to_json(*order);
    (void)quorvex::order_to_json(*order, 2);
    if (order->created_time) {
      (void)quorvex::epoch_ms_to_iso(*order->created_time);
    }
  }
  (void)quorvex::parse_order_leg(text);
  (void)quorvex::parse_position(text);
  (void)quorvex::parse_instrument(text);
  (void)quorvex::parse_account_metrics(text);
  return 0;
}
