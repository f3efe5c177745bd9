#include "host/signal_notes.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <thread>

namespace {

// Every break request noted is taken exactly once, however the notes and the
// takes interleave: a note that lands while a take runs is given by the next
// take, never cleared unseen (a take that reads the flag and then clears it
// loses such notes).
TEST(SignalNotesTest, EveryBreakRequestIsTakenOnce) {
  constexpr int kNotes = 1000000;
  services::SignalFlags flags;
  std::atomic<bool> taking{false};
  std::atomic<bool> done{false};
  std::thread noter([&] {
    while (!taking.load()) {
    }
    for (int i = 0; i < kNotes; ++i) services::noteSignal(flags, SIGINT);
    done.store(true);
  });
  long taken = 0;
  taking.store(true);
  while (!done.load()) taken += services::takeSignals(flags).breakRequests;
  noter.join();
  taken += services::takeSignals(flags).breakRequests;
  EXPECT_EQ(kNotes, taken);
  EXPECT_EQ(0, services::takeSignals(flags).breakRequests);
}

TEST(SignalNotesTest, EndSignalStaysNotedAndTheFirstOneCounts) {
  services::SignalFlags flags;
  services::noteSignal(flags, SIGTERM);
  services::noteSignal(flags, SIGHUP);
  for (int take = 0; take < 2; ++take) {
    services::NotedSignals noted = services::takeSignals(flags);
    EXPECT_EQ(SIGTERM, noted.endSignal);
    EXPECT_TRUE(flags.noted.load()) << "an end signal keeps the hot path looking";
  }
}

TEST(SignalNotesTest, ResizeAndResumeAskForARedrawOnly) {
  for (int number : {SIGWINCH, SIGCONT}) {
    services::SignalFlags flags;
    services::noteSignal(flags, number);
    EXPECT_TRUE(flags.redraw.load()) << number;
    services::NotedSignals noted = services::takeSignals(flags);
    EXPECT_EQ(0, noted.breakRequests);
    EXPECT_EQ(0, noted.endSignal);
    EXPECT_FALSE(flags.noted.load());
  }
}

}  // namespace
