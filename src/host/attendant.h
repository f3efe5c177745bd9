#pragma once
// Who acts while a host call waits: the run's console (console.h,
// attendantOf), as a plain function and the object it is for. It is handed
// down by whoever makes a call that can wait for long (host_calls.h) and
// must stay valid for as long as it is held. The empty one does nothing.

#include "host/signal_notes.h"

namespace services {

struct Attendant {
  void (*act)(void* context) = nullptr;
  void* context = nullptr;

  // Lets the attendant act. May end the program: the console acts on a
  // noted break or end signal, which throws what the program's end throws.
  void attend() const {
    if (act != nullptr) act(context);
  }
  // attend, only when a signal has been noted since the signals were last
  // taken; cheap enough for every block a file pass reads.
  void attendIfSignalled() const {
    if (anySignalNoted()) attend();
  }
};

}  // namespace services
