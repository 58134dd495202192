#pragma once

// An order whose every written member is drawn from a source of values: the random orders of the
// order writer's test and of its fuzz target. The members come from the order's table, so a
// member added there is drawn too.

#include <type_traits>

#include "quorvex/records.hpp"
#include "record_members.hpp"

namespace quorvex::test {

// `Source` gives text(), number() and integer() (each an optional), present() (whether an
// optional member that is not one of those is there), flag() (a bool) and leg_count().
template <typename Source, typename Record>
void fill_from(Source& source, Record& record) {
  using members::Kind;
  members::for_each_member<Record>([&](const auto& row) {
    using Row = std::remove_cvref_t<decltype(row)>;
    auto& field = record.*row.field;
    if constexpr (!Row::written) {
      return;
    } else if constexpr (Row::kind == Kind::Text || Row::kind == Kind::TextOrNumber) {
      field = source.text();
    } else if constexpr (Row::kind == Kind::Integer) {
      field = source.integer();
    } else if constexpr (Row::kind == Kind::Number || Row::kind == Kind::Lenient) {
      field = source.number();
    } else if constexpr (Row::kind == Kind::Flag) {
      if (source.present()) {
        field = source.flag();
      }
    } else {
      static_assert(Row::kind == Kind::List, "no source of values for this kind of member");
      if (source.present()) {
        field.emplace();
        for (int n = source.leg_count(); n > 0; --n) {
          fill_from(source, field->emplace_back());
        }
      }
    }
  });
}

template <typename Source>
Order order_from(Source& source) {
  Order order;
  fill_from(source, order);
  return order;
}

}  // namespace quorvex::test
