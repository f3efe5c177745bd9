#include "console/keyboard.h"

#include <algorithm>
#include <optional>

#include "console/console.h"
#include "console/key_decoder.h"
#include "console/live_console.h"
#include "console/program_end.h"
#include "console/signals.h"

namespace services {
namespace {

// checkBreak reads the clock once in this many calls.
constexpr uint32_t kCallsPerClockRead = 256;
// Output and printer text are written out once this much waits.
constexpr size_t kFlushBytes = 64 * 1024;
// An Esc that nothing follows within this time is the key Esc.
constexpr auto kEscapeWait = std::chrono::milliseconds(50);
constexpr int kKeyPollMs = 1000;

constexpr char kPauseByte = 0x13;  // Ctrl+S
constexpr char kEchoByte = 0x10;   // Ctrl+P

}  // namespace

void takeKeyboardBytes(ConsoleState& console, std::string_view bytes) {
  LiveConsole& live = liveOf(console);
  bool added = false;
  for (char byte : bytes) {
    if (byte == kPauseByte) {
      live.pauseRequest = true;
      console.quickBreakChecks = 0;
    } else if (byte == kEchoByte) {
      live.echoRequest = true;
      console.quickBreakChecks = 0;
    } else {
      live.typeAhead.push_back(byte);
      added = true;
    }
  }
  if (added) live.lastInput = Clock::now();
}

namespace {

// Takes the noted signals and typed requests; an end signal ends at once.
void takeRequests(ConsoleState& console, bool& breakTaken) {
  LiveConsole& live = liveOf(console);
  NotedSignals noted = takeSignals();
  if (noted.endSignal != 0) endProgram(console, 128 + noted.endSignal);
  if (live.echoRequest) {
    live.echoRequest = false;
    console.echoToPrinter = !console.echoToPrinter;
  }
  if (live.pauseRequest) {
    live.pauseRequest = false;
    console.paused = !console.paused;
  }
  if (noted.breakRequests > 0) {
    breakTaken = true;
    console.paused = false;
    noteBreakTyped(console);
  }
}

// One byte of redirected standard input; the end of input ends the program.
std::string readStandardInput(ConsoleState& console) {
  LiveConsole& live = liveOf(console);
  while (live.standardInputNext >= live.standardInput.size()) {
    live.standardInput.clear();
    live.standardInputNext = 0;
    InputRead got = readInputWaiting(live.standardInput);
    // A signal that has arrived wins over an end of input seen with it.
    if (got != InputRead::Bytes) {
      if (int signal = pendingEndSignal()) endProgram(console, 128 + signal);
    }
    if (got == InputRead::End) endProgram(console, console.endStatus);
    if (got == InputRead::Interrupted) return {};  // the caller's checkBreak sees the request
  }
  return std::string(1, live.standardInput[live.standardInputNext++]);
}

}  // namespace

void pollKeyboard(ConsoleState& console) {
  LiveConsole& live = liveOf(console);
  if (!live.started || !console.inputIsConsole || live.inputEnded) return;
  std::string bytes;
  if (!readAvailableInput(live.terminal, bytes)) live.inputEnded = true;
  takeKeyboardBytes(console, bytes);
}

std::string nextKey(LiveConsole& live) {
  while (!live.typeAhead.empty()) {
    // Once the terminal has gone, no more of a sequence can come.
    bool waitedLongEnough = live.inputEnded || Clock::now() - live.lastInput >= kEscapeWait;
    std::optional<DecodedKey> decoded = decodeKey(live.typeAhead, waitedLongEnough);
    if (!decoded && !waitedLongEnough) return {};
    if (!decoded) decoded = DecodedKey{};  // never keep a wait going on bytes that give nothing
    live.typeAhead.erase(0, std::max<size_t>(decoded->consumed, 1));
    if (!decoded->key.empty()) return decoded->key;
  }
  return {};
}

void checkBreakSlowly(ConsoleState& console) {
  console.quickBreakChecks = kCallsPerClockRead;
  if (console.outputBytes.size() >= kFlushBytes) flushOutputBytes(console, OutputWait::UntilSignal);
  if (console.printerBytes.size() >= kFlushBytes) flushPrinter(console);
  presentWhenDue(console);
  bool breakTaken = false;
  takeRequests(console, breakTaken);
  while (console.paused) {
    waitForInput(console, kKeyPollMs);
    takeRequests(console, breakTaken);
    if (console.paused && !nextKey(liveOf(console)).empty()) console.paused = false;
    // No key can end the pause once the terminal has gone: end of input.
    if (console.paused && liveOf(console).inputEnded) endProgram(console, console.endStatus);
  }
  if (breakTaken) breakEnding(console);
}

std::string readKeyNoWait(ConsoleState& console) {
  if (int signal = pendingEndSignal()) endProgram(console, 128 + signal);
  if (!console.inputIsConsole) return readStandardInput(console);
  pollKeyboard(console);
  std::string key = nextKey(liveOf(console));
  // A terminal gone away is the end of input, as for redirected input.
  if (key.empty() && liveOf(console).inputEnded) endProgram(console, console.endStatus);
  return key;
}

std::string waitForKey(ConsoleState& console) {
  presentConsole(console);
  int breaksSeen = 0;
  while (true) {
    // A Ctrl+C acts once a key has ended the wait, but a terminal may have
    // discarded what it had not shown yet (the prompt) when it was typed:
    // the picture is drawn anew now, so the key is never taken blind.
    if (const int breaks = signalFlags.breakRequests.load(); breaks > breaksSeen) {
      breaksSeen = breaks;
      noteBreakTyped(console);
    }
    std::string key = readKeyNoWait(console);
    if (!key.empty()) return key;
    waitForInput(console, kKeyPollMs);
  }
}

void waitForInput(ConsoleState& console, int milliseconds) {
  presentConsole(console);
  LiveConsole& live = liveOf(console);
  if (!console.inputIsConsole && live.standardInputNext < live.standardInput.size()) return;
  if (console.inputIsConsole && !live.typeAhead.empty()) {
    // An Esc waits for the rest of its sequence only so long.
    auto left = kEscapeWait - (Clock::now() - live.lastInput);
    auto leftMs = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
    milliseconds = static_cast<int>(std::clamp<int64_t>(leftMs, 0, std::max(milliseconds, 0)));
  }
  // A terminal gone away would wake the wait at once, again and again.
  waitForInputOrSignal(live.started && !live.inputEnded, milliseconds);
  pollKeyboard(console);
}

}  // namespace services
