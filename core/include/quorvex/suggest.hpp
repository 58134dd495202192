#pragma once

// "Did you mean": the known name nearest to a mistyped one.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace quorvex {

// How many single-character insertions, deletions and substitutions turn `a` into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The first of `known` nearest to `word`, when it is near enough to be what was meant: at most
// two edits away, and fewer edits than `word` has characters (so that "x" suggests nothing).
std::optional<std::string_view> nearest_name(std::string_view word,
                                             std::span<const std::string_view> known);

}  // namespace quorvex
