#pragma once

// The platform's short-locate orders and updates as the shared short-locate request.

#include <optional>
#include <string>
#include <string_view>

#include "dxtrade/messages.hpp"

namespace quorvex::dxtrade {

// The status of a short-locate order's "state", and of an update's "status" (absent: Pending). The
// two tables differ: only updates know Declined.
[[nodiscard]] ShortLocateStatus locate_order_status(std::string_view state);
[[nodiscard]] ShortLocateStatus locate_update_status(const std::optional<std::string>& status);

// A short-locate order as a request. A creation time of zero or less becomes the current time.
[[nodiscard]] ShortLocateRequest short_locate_from_order(const ShortLocateOrderWire& order);

// An update as a request; nullopt when it has neither "id" nor "requestId". Without "createdTime"
// the creation time is the current time.
[[nodiscard]] std::optional<ShortLocateRequest> short_locate_from_update(
    const ShortLocateUpdateBody& update);

}  // namespace quorvex::dxtrade
