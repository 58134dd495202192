#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dxtrade/request_bodies.hpp"

namespace {

template <typename T>
void expect_read_or_json_error(const quorvex::Result<T>& read) {
  if (!read && !read.error().message().starts_with("Failed to read JSON: ")) {
    std::abort();
  }
}

}  // namespace

// The look-up answers, the symbol search's suggestions and an instrument: any text gives the
// records or a reading error.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  expect_read_or_json_error(quorvex::dxtrade::parse_suggestions(text));
  expect_read_or_json_error(quorvex::dxtrade::parse_instrument_answer(text));
  return 0;
}
