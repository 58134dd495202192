/*
 * Turns JSON text into record types and back, and formats epoch milliseconds as ISO 8601 UTC
 * timestamps. Each parse_* function goes through parse_with. It parses the text once and hands the
 * value to the matching json::read_* reader, so parse errors and reader errors come back through
 * the same Result. epoch_ms_to_iso splits the time into whole days and seconds of the day, then
 * turns the days into a calendar date with civil_from_days.
 */
#include "quorvex/records.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json_read.hpp"
#include "json_writer.hpp"

namespace quorvex {

namespace {

// A parse failure is returned unchanged as the error. read runs only on a successfully parsed
// value, and its Result is passed through as is.
template <typename Record>
Result<Record> parse_with(std::string_view text, Result<Record> (*read)(const nlohmann::json&)) {
  auto value = json::parse_json(text);
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  return read(*value);
}

// Civil date of a day count since 1970-01-01 in the proleptic Gregorian calendar.
struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Traced for days = 0: z = 719468, era = 4, day_of_era = 135080, year_of_era = 369, day_of_year =
// 306 and shifted_month = 10. That gives day 1, month 1 and year 369 + 1600 + 1 = 1970.
CivilDate civil_from_days(std::int64_t days) {
  // Eras of 400 years starting on 0000-03-01, so the leap day ends each year.
  const std::int64_t z = days + 719468;
  // Subtracting before the truncating division makes it a floor division, so negative z still
  // lands in the era before with day_of_era in range.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t day_of_era = z - era * 146097;  // [0, 146096]
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) /
      365;  // [0, 399]
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);  // [0, 365]
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;              // [0, 11], March = 0
  const auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const auto month =
      static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  // January and February close a March-based year, so they belong to the next calendar year.
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

}  // namespace

Result<Order> parse_order(std::string_view text) { return parse_with(text, &json::read_order); }

Result<OrderLeg> parse_order_leg(std::string_view text) {
  return parse_with(text, &json::read_order_leg);
}

Result<Position> parse_position(std::string_view text) {
  return parse_with(text, &json::read_position);
}

Result<Instrument> parse_instrument(std::string_view text) {
  return parse_with(text, &json::read_instrument);
}

Result<AccountMetrics> parse_account_metrics(std::string_view text) {
  return parse_with(text, &json::read_account_metrics);
}

std::string order_to_json(const Order& order, int indent) {
  std::string text;
  json::append_order(text, order, indent);
  return text;
}

std::string epoch_ms_to_iso(std::int64_t epoch_ms) {
  constexpr std::int64_t k_min_year = -262144;
  constexpr std::int64_t k_max_year = 262143;
  constexpr std::int64_t k_seconds_per_day = 86400;

  const std::int64_t seconds = epoch_ms / 1000;
  if (epoch_ms % 1000 < 0) {
    return "";
  }
  // Floor division: whole negative seconds before 1970 belong to the previous day.
  std::int64_t days = seconds / k_seconds_per_day;
  std::int64_t second_of_day = seconds % k_seconds_per_day;
  // Example: epoch_ms = -1000 gives seconds = -1, days = 0 and second_of_day = -1. This is
  // corrected to second 86399 of day -1, which is 1969-12-31T23:59:59Z.
  if (second_of_day < 0) {
    second_of_day += k_seconds_per_day;
    --days;
  }
  // |days| < 1.1e11 for any int64 input, far from overflowing the date arithmetic.
  const CivilDate date = civil_from_days(days);
  // Years outside [-262144, 262143] give an empty string instead of a timestamp.
  if (date.year < k_min_year || date.year > k_max_year) {
    return "";
  }
  // Writes a value in [0, 99] as two ASCII digits, so the year is split into its century and the
  // rest first.
  const auto two = [](char* at, std::int64_t value) {
    at[0] = static_cast<char>('0' + value / 10);
    at[1] = static_cast<char>('0' + value % 10);
  };
  if (date.year >= 0 && date.year <= 9999) {
    // The common case, written directly: "YYYY-MM-DDTHH:MM:SSZ".
    char text[] = "0000-00-00T00:00:00Z";
    two(text, date.year / 100);
    two(text + 2, date.year % 100);
    two(text + 5, date.month);
    two(text + 8, date.day);
    two(text + 11, second_of_day / 3600);
    two(text + 14, second_of_day % 3600 / 60);
    two(text + 17, second_of_day % 60);
    // sizeof counts the terminating NUL, which is left out of the string.
    return std::string(text, sizeof text - 1);
  }
  // Years outside 0..9999 carry a sign: year -5 becomes "-0005" and year 10000 becomes "+10000".
  std::string year;
  if (date.year < 0) {
    year = fmt::format("-{:04}", -date.year);
  } else if (date.year > 9999) {
    year = fmt::format("+{}", date.year);
  } else {
    year = fmt::format("{:04}", date.year);
  }
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, date.month, date.day,
                     second_of_day / 3600, second_of_day % 3600 / 60, second_of_day % 60);
}

std::string_view status_name(ShortLocateStatus status) {
  switch (status) {
    case ShortLocateStatus::Pending:
      return "Pending";
    case ShortLocateStatus::Quoted:
      return "Quoted";
    case ShortLocateStatus::Accepted:
      return "Accepted";
    case ShortLocateStatus::Declined:
      return "Declined";
    case ShortLocateStatus::Expired:
      return "Expired";
    case ShortLocateStatus::Failed:
      return "Failed";
  }
  // A value matching no enumerator above falls through to "Pending".
  return "Pending";
}

}  // namespace quorvex
