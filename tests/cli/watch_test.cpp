#include "watch.hpp"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace quorvex::cli {
namespace {

constexpr std::chrono::milliseconds k_no_wait{0};

// A burst of events already queued: each turn takes its share and leaves the rest, so that the
// loop gets back to the keys and the screen in between; the end of the stream counts only once
// everything before it was applied.
TEST(WatchApplyEvents, TakesAtMostItsShareOfABurstEachTurn) {
  EventQueue queue = make_event_queue();
  constexpr std::size_t k_burst = 1000;
  constexpr std::size_t k_limit = 256;
  for (std::size_t i = 0; i < k_burst; ++i) {
    ASSERT_TRUE(queue.sender.send(StreamIdleEvent{}));
  }
  WatchModel model(AppState{}, "DXtrade");

  EventTurn turn = apply_events(queue.receiver, model, k_no_wait, k_limit, "09:30:00");
  EXPECT_EQ(turn.applied, k_limit);
  EXPECT_FALSE(turn.ended);

  { const EventSender gone = std::move(queue.sender); }  // the stream ends after the burst
  std::size_t applied = turn.applied;
  int turns = 1;
  while (!turn.ended) {
    turn = apply_events(queue.receiver, model, k_no_wait, k_limit, "09:30:01");
    EXPECT_LE(turn.applied, k_limit);
    applied += turn.applied;
    ASSERT_LT(++turns, 10);
  }
  EXPECT_EQ(applied, k_burst);
  EXPECT_EQ(turns, 4);  // 256, 256, 256, then the last 232 and the end
}

TEST(WatchApplyEvents, AnOpenStreamWithoutEventsIsNotEnded) {
  EventQueue queue = make_event_queue();
  WatchModel model(AppState{}, "DXtrade");
  const EventTurn turn = apply_events(queue.receiver, model, k_no_wait, k_events_per_turn, "t");
  EXPECT_EQ(turn.applied, 0u);
  EXPECT_FALSE(turn.ended);
}

}  // namespace
}  // namespace quorvex::cli
