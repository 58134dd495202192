#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dxtrade/request_bodies.hpp"

// The platform's answers to an order entry, a refusal and a short-locate request: any text gives
// ids or none, and a reason that is never empty and never longer than the platform's own words.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)quorvex::dxtrade::parse_order_answer(text);
  (void)quorvex::dxtrade::parse_locate_answer(text);
  const std::string reason = quorvex::dxtrade::refusal_reason(422, text);
  if (reason.empty() || (reason.size() > 500 && reason.size() > text.size())) {
    std::abort();
  }
  return 0;
}
