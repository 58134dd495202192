/*
 * Gives every `BrokerHandle` operation a body, so a fake that derives from it compiles with only
 * the overrides its test needs. The six trading and lookup calls all return the same http error,
 * and the name, title and stream-end queries return fixed values.
 */
#pragma once

// A broker handle whose every operation fails with "unused": fakes derive from it and override
// only what their test drives.

#include <optional>
#include <string>
#include <vector>

#include "quorvex/broker.hpp"

namespace quorvex::fakes {

class StubBrokerHandle : public BrokerHandle {
 public:
  Result<std::string> place_order(const std::string&, const std::string&, double,
                                  const std::string&, std::optional<double>, const std::string&,
                                  const std::optional<std::string>&,
                                  const std::optional<std::string>&) override {
    return unused();
  }
  Result<std::string> cancel_order(const std::string&, const std::string&) override {
    return unused();
  }
  Result<std::string> close_position(const std::string&, const std::string&) override {
    return unused();
  }
  Result<std::vector<SymbolSuggest>> search_symbol(const std::string&) override { return unused(); }
  Result<Instrument> get_instrument_info(const std::string&) override { return unused(); }
  Result<void> switch_account(const std::string&) override { return unused(); }
  // The name, title and stream end return plain values with no error channel, so they get fixed
  // values instead of the error.
  std::string broker_name() const override { return "fake"; }
  std::string broker_title() const override { return "Fake"; }
  StreamEnd stream_end() const override { return {"[fake] stream ended", false}; }

 private:
  // Each of the six trading and lookup calls returns this, so a test that reaches an operation its
  // fake did not override gets an http error with the message "unused".
  static std::unexpected<Error> unused() { return std::unexpected(Error::http("unused")); }
};

}  // namespace quorvex::fakes
