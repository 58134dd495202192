#pragma once

// The fast writer: the order's JSON text written straight into a string, member by member in its
// table's order (record_members.hpp), byte for byte what the document writer prints for
// json::order_value (json::written) at a fraction of its cost. For the core library's .cpp files
// and the tests; nothing here exposes nlohmann::json.

#include <string>

#include "quorvex/records.hpp"

namespace quorvex::json {

// Appends the order as one object of 23 members (absent ones as null): compact when `indent` < 0,
// else that many spaces a nesting level, laid out as the value writer lays it out.
void append_order(std::string& out, const Order& order, int indent);

// The same text through json::order_value and json::written: the slow path the direct writer
// must match.
std::string order_text_by_value(const Order& order, int indent);

}  // namespace quorvex::json
