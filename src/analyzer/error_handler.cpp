#include "analyzer/error_handler.h"

#include "analyzer/config_reader.h"
#include "analyzer/driver.h"
#include "analyzer/filter_pass.h"
#include "analyzer/report.h"
#include "console/console.h"
#include "host/failure.h"
#include "host/letter_case.h"
#include "host/name_lookup.h"
#include "numbers/number_text.h"

namespace analyzer {

namespace {

// The conversion of quenfor.cfg written with LF-only line ends (nothing
// writes that file while the program runs, so it can be converted in place).
inline constexpr std::string_view kLfConversion = "sed -i 's/\\r*$/\\r/' ";
// The configuration line that reads a capture of LF-only line ends (a MUD
// client's own log) as it stands, also while the client goes on writing it.
inline constexpr std::string_view kLfLineEnds = "Line ends: LF";

// A word of the command line that the player meant as an option.
bool looksLikeOption(std::string_view word) { return word.size() > 1 && word.front() == '-'; }

// The words of the typed capture name, split at blanks.
std::vector<std::string_view> wordsOf(std::string_view text) {
  std::vector<std::string_view> words;
  while (!text.empty()) {
    const size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    const size_t end = std::min(text.find(' '), text.size());
    words.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return words;
}

// A file name as a shell takes it: as it is when it holds only letters,
// digits and . _ - / (and does not begin with -), else in single quotes.
std::string shellWord(std::string_view name) {
  bool plain = !name.empty() && name.front() != '-';
  for (char c : name)
    plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-' || c == '/');
  if (plain) return std::string(name);
  std::string quoted = "'";
  for (char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string typedCaptureOf(const RunState& state) {
  return state.typedCaptureName.empty() ? state.captureName : state.typedCaptureName;
}

// The capture's name with the words that look like options moved before
// it: the command the player meant ("quenfor -j telix.cap").
std::string commandMeant(const RunState& state) {
  std::string options, names;
  const std::string typed = typedCaptureOf(state);  // the words are views into it
  for (std::string_view word : wordsOf(typed)) {
    std::string& into = looksLikeOption(word) ? options : names;
    into += " ";
    into += word;
  }
  return "quenfor" + options + names;
}

// Whether `word` is one of quenfor's own options (in any letter case): one
// that the player gave after another, where the capture's name stands.
bool isQuenforOption(std::string_view word) {
  for (std::string_view option : {"-n", "--no-rotate", "-j", "--json", "-t", "--targets", "-h", "--help",
                                  "--version", "--history"})
    if (services::equalIgnoringCase(word, option)) return true;
  return false;
}

// Whether `word` is an option that works only as the whole command line.
bool optionTakesNoName(std::string_view word) {
  for (std::string_view option : {"-h", "--help", "--version", "--history"})
    if (services::equalIgnoringCase(word, option)) return true;
  return false;
}

// The typed name's first word when it is an option that takes no capture
// ("--history extra"), else empty.
std::string optionWithoutName(const RunState& state) {
  const std::string typed = typedCaptureOf(state);
  const std::vector<std::string_view> words = wordsOf(typed);
  if (words.empty() || !optionTakesNoName(words.front())) return {};
  return std::string(words.front());
}

bool nameHoldsOptions(const RunState& state) {
  const std::string typed = typedCaptureOf(state);  // the words are views into it
  for (std::string_view word : wordsOf(typed))
    if (looksLikeOption(word)) return true;
  return false;
}

std::string sampleCopyCommand() { return "cp " + shellWord(samplePath()) + " " + std::string(kConfigFileName); }

// The command that shows the capture's bytes: its name as found on disk
// (the one the program read, not the upper-cased one), quoted for a shell.
std::string showCaptureCommand(const RunState& state) {
  if (state.captureName.empty()) return "cat -v the capture";
  return "cat -v " + shellWord(services::resolveName(typedCaptureOf(state)));
}

std::string recordCommand(const RunState& state) { return "script -q -f -a " + shellWord(typedCaptureOf(state)); }

std::string captureOf(const RunState& state) {
  return state.captureName.empty() ? std::string("the capture") : state.captureName;
}

// What to do about a capture whose lines may end in LF alone, after a hint
// that such a capture could explain: the configuration line that reads it,
// unless quenfor.cfg has it already.
std::string lfCaptureAdvice(const RunState& state) {
  if (state.config.lineEndsLf) return {};
  return "; a capture with LF-only line ends (a MUD client's own log) needs the line " + std::string(kLfLineEnds) +
         " after line 14 of quenfor.cfg";
}

// The file that the failed phase reads, and the one it writes.
std::string readFileOf(const RunState& state) {
  switch (state.phase) {
    case RunPhase::Configuration: return std::string(kConfigFileName);
    case RunPhase::Tally: return std::string(kWorkFileName);
    case RunPhase::Report: return std::string(kReportFileName);
    // The filtering and the rotation both read the capture, so they share this case.
    default: return captureOf(state);
  }
}

std::string writtenFileOf(const RunState& state) {
  switch (state.phase) {
    case RunPhase::Filtering: return std::string(kWorkFileName);
    case RunPhase::Report: return std::string(kReportFileName);
    case RunPhase::Rotation: return captureOf(state) + " or capture.old";
    // The configuration and tally phases have no written file listed here; they give the file
    // being read, so a sentence about writing still names one.
    default: return readFileOf(state);
  }
}

// Both, for a failure that either could have met.
std::string filesOf(const RunState& state) {
  const std::string read = readFileOf(state), written = writtenFileOf(state);
  // When the written text begins with the name read, joining both would repeat it. In the report
  // phase the two are equal and one name results; in the rotation the text is already "session.cap
  // or capture.old". Filtering goes on to the next line and gives "session.cap or mudtemp".
  if (written.compare(0, read.size(), read) == 0) return written;
  return read + " or " + written;
}

std::string overflowHint(const RunState& state) {
  const std::string capture = captureOf(state);
  switch (state.phase) {
    case RunPhase::Configuration:
      return "the swings per round on line 14 of quenfor.cfg is too large a number: write the swings per round, "
             "such as 3";
    case RunPhase::Tally:
      return "a hit line of " + capture +
             " states damage too large for a figure, or the damage total grew beyond the figures' range: check "
             "where the damage is read (the last ten characters, or Damage after: in quenfor.cfg)";
    case RunPhase::Report:
      return "Damage/Round is too large for a figure: check the swings per round on line 14 of quenfor.cfg";
    default: break;
  }
  const Tally& tally = state.tally;
  if (tally.hits == 0 && tally.crits == 0 && tally.misses == 0)
    return "no line of " + capture + " holds one of the markers of quenfor.cfg" +
           // The ignore texts can explain it only where there are some.
           (state.config.ignoreTexts.empty() ? "" : " (or each that does holds an Ignore lines holding: text)") +
           ": compare lines 5, 8 and 11 (and any Hit marker:, Critical marker:, Miss marker: lines) with the capture "
           "(" +
           showCaptureCommand(state) + ") letter for letter, blanks and colour codes included" + lfCaptureAdvice(state);
  if (tally.hits == 0 && tally.crits == 0)
    return capture + " has miss lines but no hit or critical line: check the hit and critical markers on lines 5 "
                     "and 8 of quenfor.cfg against the capture (" +
           showCaptureCommand(state) + ")";
  return "a figure is too large to compute from the counts of " + capture;
}

// Needs a recorded fault: the caller checks that lineNumber is above 0 before coming here.
std::string configFaultHint(const RunState& state) {
  return std::string(kConfigFileName) + " line " + std::to_string(state.configFault.lineNumber) + ": " +
         state.configFault.reason;
}

std::string illegalFunctionCallHint(const RunState& state) {
  if (state.phase == RunPhase::Configuration && state.configFault.lineNumber > 0) return configFaultHint(state);
  if (state.phase == RunPhase::Rotation)
    return "the name " + captureOf(state) +
           " is longer than 107 characters, too long for the rotation's commands: give the capture a shorter "
           "name; it is as it was";
  const std::string file = readFileOf(state);
  if (state.phase == RunPhase::Configuration)
    return "a line of " + file + " is longer than 32766 bytes; a file with LF-only line ends is one long line: "
           "convert it with " + std::string(kLfConversion) + file;
  return "a line of " + file + " is longer than 32766 bytes" + lfCaptureAdvice(state);
}

}  // namespace

std::string failureHint(const RunState& state, int16_t number) {
  const std::string capture = captureOf(state);
  switch (number) {
    case services::kIllegalFunctionCall: return illegalFunctionCallHint(state);
    case services::kOverflow: return overflowHint(state);
    case services::kOutOfMemory:
      return "no memory was left to run the rotation's commands: close other programs and run again; the capture "
             "is as it was";
    case services::kDivisionByZero:
      return capture + " has critical hits but no ordinary hits, and the critical percentage counts criticals per "
                       "ordinary hit: check the hit marker on line 5 of quenfor.cfg against the capture (" +
             showCaptureCommand(state) + ")";
    case services::kTypeMismatch:
      if (state.phase == RunPhase::Configuration)
        return "the number on line 14 of quenfor.cfg is followed by % or & and does not fit it: write the swings "
               "per round as a plain number";
      return "a damage number in " + capture +
             " is followed by % or & and is not a whole number that fits it: have the damage read where the game "
             "prints it (Damage after: in quenfor.cfg)";
    case services::kOutOfStringSpace:
      return "the memory ran out while a line of " + readFileOf(state) +
             " was read: close other programs and run again";
    case services::kDeviceFault:
      return "the disk failed while " + writtenFileOf(state) + " was written: check the disk; the capture is as it was";
    case services::kBadFileNameOrNumber: return "a file name is empty: name the capture on the command line";
    case services::kFileNotFound:
      return readFileOf(state) + " is not in this directory: run quenfor where it is, or name it on the command line";
    case services::kFileAlreadyOpen:
      return "the capture " + capture +
             " has the name of one of quenfor's own files here (mudtemp, quenfor.rot, quenfor.hist, quenfor.dat, "
             "quenfor.cfg, capture.old.part): rename it (mv " + capture + " session.cap) and name it on the "
             "command line";
    case services::kDeviceIOError:
      return "the disk failed while " + filesOf(state) + " was read or written: check the disk (dmesg) and copy "
             "the file elsewhere";
    case services::kDiskFull:
      return "there is no room for " + writtenFileOf(state) +
             " on its disk, or a file-size limit was reached: free some space (df .) and run again; the capture is "
             "as it was";
    case services::kInputPastEndOfFile:
      if (state.phase == RunPhase::Configuration)
        return "quenfor.cfg has fewer than 14 lines, or its lines end in LF alone: convert it with " +
               std::string(kLfConversion) + "quenfor.cfg, or start again from the sample that quenfor --help names";
      return readFileOf(state) + " ended before the line that was to be read";
    case services::kBadFileName:
      if (const std::string option = optionWithoutName(state); !option.empty())
        return option + " takes no capture name: run quenfor " + option + " alone (quenfor --help lists the options)";
      if (nameHoldsOptions(state))
        return "the name " + capture + " holds options, which must come before the capture's name: " +
               commandMeant(state) + " (quenfor --help lists the options)";
      return "the name " + capture +
             " holds a blank or a character that a name cannot hold (* ? \" + , : ; < = > [ ] | or a control "
             "character): rename the file";
    case services::kTooManyFiles:
      return writtenFileOf(state) +
             " cannot be created: no file handle or directory entry is free; close other programs, or make room "
             "in the directory";
    case services::kDeviceUnavailable:
      return "the device that holds " + filesOf(state) + " is not available: check that it is mounted";
    case services::kPermissionDenied:
      return filesOf(state) + " is on a read-only disk or locked by another program: run in a directory that you "
                              "can write, or end the other program";
    case services::kDiskNotReady: return "the drive that holds " + filesOf(state) + " is not ready: check the drive";
    case services::kDiskMediaError:
      return "the disk that holds " + filesOf(state) + " is not recognised: check the disk";
    case services::kPathFileAccessError:
      return "access to " + filesOf(state) +
             " is refused, or a directory stands in its place: check it with ls -l, and that you may write this "
             "directory";
    case services::kPathNotFound:
      return "a directory on the path of " + capture + " does not exist: check the name on the command line";
    default: return "the run ended while " + filesOf(state) + " was worked on";
  }
}

std::string failureWords(const RunState& state, int16_t number) {
  // Taken first because this number gets a label and a name instead of message and hint.
  // handleError relies on the ": " in both texts to split them.
  if (number == services::kFileNotFound) {
    if (state.phase == RunPhase::Configuration) return "Couldn't find configuration file: " + std::string(kConfigFileName);
    return "Couldn't find capture file: " + state.captureName;
  }
  return std::string(services::errorMessage(number)) + ": " + failureHint(state, number);
}

std::string notFoundHint(const RunState& state) {
  if (state.phase == RunPhase::Configuration)
    return "Copy the sample configuration here and set your name and markers in it: " + sampleCopyCommand();
  const std::string typed = typedCaptureOf(state);
  if (isQuenforOption(typed))
    return typed + " cannot follow another option: quenfor takes one, as its first word (quenfor --help lists "
                   "them; a capture of that name is reached as ./" + typed + ")";
  if (looksLikeOption(typed))
    return typed + " is not an option of quenfor: quenfor --help lists them (a capture of that name is reached "
                   "as ./" + typed + ")";
  return "Record a session into it with script -a: " + recordCommand(state);
}

std::vector<std::string> hintCommands(const RunState& state) {
  std::vector<std::string> commands = {
      std::string(kLfLineEnds), std::string(kLfConversion) + std::string(kConfigFileName),
      showCaptureCommand(state), "mv mudtemp session.cap",
      "df .", "ls -l", "quenfor --help", recordCommand(state), commandMeant(state)};
  if (state.phase == RunPhase::Configuration) commands.push_back(sampleCopyCommand());
  if (const std::string option = optionWithoutName(state); !option.empty()) commands.push_back("quenfor " + option);
  return commands;
}

namespace {

// A line a word at a time, each word with the blank after it, so that the
// fit rule starts a new row between words rather than inside one; a
// command of `commands` that begins a word (after an opening parenthesis)
// is one item with the rest of its last word, so that it moves whole to a
// row of its own instead of being broken where it could not be copied.
void printWords(services::ConsoleState& console, std::string_view text, const std::vector<std::string>& commands) {
  while (!text.empty()) {
    const size_t start = text.find_first_not_of('(');
    size_t from = 0;
    if (start != std::string_view::npos) {
      for (const std::string& command : commands)
        if (command.find(' ') != std::string::npos && text.substr(start).starts_with(command))
          from = std::max(from, start + command.size());
    }
    size_t end = text.find(' ', from);
    end = end == std::string_view::npos ? text.size() : end + 1;
    services::printItem(console, text.substr(0, end));
    text.remove_prefix(end);
  }
}

}  // namespace

std::string printFailure(services::ConsoleState& console, const RunState& state, int16_t errorNumber) {
  const std::string words = failureWords(state, errorNumber);
  const std::vector<std::string> commands = hintCommands(state);
  // The lines as the person reads them, for standard error.
  std::string copy;
  if (errorNumber == services::kFileNotFound) {
    // The label and the name as two items, as the name may need a row of
    // its own; then what to do.
    const size_t colon = words.find(": ") + 2;
    services::printItem(console, std::string_view(words).substr(0, colon));
    services::printItem(console, std::string_view(words).substr(colon));
    services::endLine(console);
    const std::string hint = notFoundHint(state);
    printWords(console, hint, commands);
    copy = words + "\n" + hint + "\n";
  } else {
    const std::string number = services::integerItemText(errorNumber);
    services::printItem(console, "Unrecoverable error #");
    services::printItem(console, number);
    services::endLine(console);
    printWords(console, words, commands);
    copy = "Unrecoverable error #" + number.substr(0, number.size() - 1) + "\n" + words + "\n";
  }
  services::endLine(console);
  services::endLine(console);
  services::printItem(console, "Hit any key to continue..");
  services::endLine(console);
  return copy + "\nHit any key to continue..\n";
}

void handleError(services::ConsoleState& console, const RunState& state, int16_t errorNumber) {
  // From here on the program has failed, however it ends.
  console.endStatus = 1;
  const std::string copy = printFailure(console, state, errorNumber);
  // Standard output is not where the person is (a pipe, a file): they see
  // on standard error why the program waits for their key.
  if (!console.outputIsConsole && !console.silent) services::writeErrorCopy(copy);
  services::presentConsole(console);
  while (true) {
    services::checkBreak(console);
    if (!services::readKeyNoWait(console).empty()) break;
    services::waitForInput(console, 100);
  }
  services::endProgram(console, console.endStatus);
}

void reportFailureAsJson(services::ConsoleState& console, const RunState& state, int16_t errorNumber) {
  console.endStatus = 1;
  services::writeStandardOutput(console, "{" + std::string(kJsonVersionKey) + "\"error\": " +
                                             std::to_string(errorNumber) + ", \"message\": " +
                                             jsonString(failureWords(state, errorNumber)) + "}\n");
  services::endProgram(console, console.endStatus);
}

}  // namespace analyzer
