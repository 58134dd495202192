/*
 * Builds an order from the fuzz input and checks that order_to_json writes it exactly as
 * json::order_text_by_value does, for indents -1, 0 and 2. InputValues turns the
 * FuzzedDataProvider's bytes into member values as order_from asks for them, so the bytes consumed
 * follow the order of its calls.
 */
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "json_writer.hpp"
#include "quorvex/records.hpp"
#include "support/order_from.hpp"

namespace {

// The values of an order's members, drawn from the input.
class InputValues {
 public:
  explicit InputValues(FuzzedDataProvider& input) : m_input(input) {}

  std::optional<std::string> text() {
    // One bool decides presence first; false consumes nothing more and leaves the member empty.
    if (!m_input.ConsumeBool()) {
      return std::nullopt;
    }
    // At most 64 bytes, any byte values included.
    return m_input.ConsumeRandomLengthString(64);
  }
  std::optional<double> number() {
    if (!m_input.ConsumeBool()) {
      return std::nullopt;
    }
    // Reinterpreting 64 arbitrary bits reaches every double, NaNs, infinities and subnormals
    // included.
    return std::bit_cast<double>(m_input.ConsumeIntegral<std::uint64_t>());
  }
  std::optional<std::int64_t> integer() {
    if (!m_input.ConsumeBool()) {
      return std::nullopt;
    }
    return m_input.ConsumeIntegral<std::int64_t>();
  }
  bool present() { return m_input.ConsumeBool(); }
  bool flag() { return m_input.ConsumeBool(); }
  // Between zero and three legs, both ends included.
  int leg_count() { return m_input.ConsumeIntegralInRange(0, 3); }

 private:
  FuzzedDataProvider& m_input;
};

}  // namespace

// An order built from the input must be written byte for byte as the JSON value writer writes it,
// in every layout.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  InputValues values(input);
  const quorvex::Order order = quorvex::test::order_from(values);

  for (const int indent : {-1, 0, 2}) {
    const std::string direct = quorvex::order_to_json(order, indent);
    const std::string reference = quorvex::json::order_text_by_value(order, indent);
    if (direct != reference) {
      // Printing both texts before aborting shows which layout differed and how.
      std::fprintf(stderr, "indent %d\nwrote:        %s\nvalue writer: %s\n", indent,
                   direct.c_str(), reference.c_str());
      std::abort();
    }
  }
  return 0;
}
