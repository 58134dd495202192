/*
 * Finds the known name nearest to a mistyped word, to suggest in its place. The edit distance is
 * computed with a single rolling row, where `diagonal` holds the previous row's value one column
 * back. A name is suggested only if it is within two edits and the distance is less than the
 * word's length.
 */
#include "quorvex/suggest.hpp"

#include <algorithm>
#include <vector>

namespace quorvex {

std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) {
    row[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::optional<std::string_view> nearest_name(std::string_view word,
                                             std::span<const std::string_view> known) {
  constexpr std::size_t k_most_edits = 2;
  std::optional<std::string_view> best;
  std::size_t best_distance = k_most_edits + 1;
  for (std::string_view name : known) {
    const std::size_t distance = edit_distance(word, name);
    // Strict less-than keeps the first of several equally near names. A distance as large as the
    // word itself is refused, so "ab" gets no suggestion "xy" even though they are two edits
    // apart.
    if (distance < best_distance && distance < word.size()) {
      best = name;
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace quorvex
