#include "host/signal_notes.h"

#include <signal.h>

namespace services {

SignalFlags signalFlags;

void noteSignal(SignalFlags& flags, int number) {
  if (number == SIGINT) {
    flags.breakRequests.fetch_add(1);
  } else if (number == SIGCONT || number == SIGWINCH) {
    flags.redraw.store(true);
  } else {
    int none = 0;
    flags.endSignal.compare_exchange_strong(none, number);
  }
  flags.noted.store(true);
}

NotedSignals takeSignals(SignalFlags& flags) {
  // `noted` goes first: a signal noted after this store sets it again.
  flags.noted.store(false);
  NotedSignals taken;
  taken.breakRequests = flags.breakRequests.exchange(0);
  taken.endSignal = flags.endSignal.load();
  if (taken.endSignal != 0) flags.noted.store(true);
  return taken;
}

}  // namespace services
