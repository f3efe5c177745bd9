// Every recipe that the README and the manual print, taken from the files
// themselves and run exactly as printed by /bin/sh, in a home of its own
// with the built program first on PATH: a changed recipe is run as changed,
// and a new one fails here until it has a check.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string sourceText(const char* name) {
  std::ifstream in(fs::path(QUENFOR_SOURCE_DIR) / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Recipe {
  std::string where;  // README.md or quenfor.1, and the line
  std::string text;   // as a shell is given it
};

// The README's ```sh blocks, each one recipe.
std::vector<Recipe> readmeRecipes() {
  std::vector<Recipe> recipes;
  std::istringstream in(sourceText("README.md"));
  std::string line, block;
  int number = 0, start = 0;
  bool inside = false;
  while (std::getline(in, line)) {
    ++number;
    const std::string trimmed = line.substr(std::min(line.find_first_not_of(' '), line.size()));
    if (!inside && trimmed == "```sh") {
      inside = true;
      block.clear();
      start = number;
    } else if (inside && trimmed == "```") {
      inside = false;
      recipes.push_back({"README.md:" + std::to_string(start), block});
    } else if (inside) {
      block += line + "\n";
    }
  }
  return recipes;
}

// A line of the manual as a shell is given it: the font request and the
// escapes of the text undone.
std::string unroff(std::string line) {
  if (line.rfind(".B ", 0) == 0) line.erase(0, 3);
  const std::pair<std::string, std::string> escapes[] = {{"\\-", "-"}, {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\e", "\\"}};
  std::string out;
  for (size_t at = 0; at < line.size();) {
    bool replaced = false;
    for (const auto& [from, to] : escapes) {
      if (line.compare(at, from.size(), from) == 0) {
        out += to;
        at += from.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += line[at++];
  }
  return out;
}

// The commands of the manual's EXAMPLES: each indented block (.RS to .RE)
// is one recipe, its lines (filled with .nf) run in order.
std::vector<Recipe> manualRecipes() {
  std::vector<Recipe> recipes;
  std::istringstream in(sourceText("quenfor.1"));
  std::string line, block;
  int number = 0, start = 0;
  bool examples = false, inside = false;
  while (std::getline(in, line)) {
    ++number;
    if (line.rfind(".SH ", 0) == 0) examples = line == ".SH EXAMPLES";
    if (!examples) continue;
    if (line == ".RS") {
      inside = true;
      block.clear();
      start = number;
    } else if (line == ".RE") {
      inside = false;
      recipes.push_back({"quenfor.1:" + std::to_string(start), block});
    } else if (inside && line != ".nf" && line != ".fi") {
      block += unroff(line) + "\n";
    }
  }
  return recipes;
}

struct ShellRun {
  int status = -1;
  std::string output;
};

// `command` by /bin/sh in `directory`, with HOME and PATH as given, "k" and
// a line end as its standard input (the key of a rotating run).
ShellRun runShell(const std::string& command, const fs::path& directory, const fs::path& home,
                  const std::string& path) {
  int in[2], out[2];
  ShellRun run;
  if (pipe(in) != 0 || pipe(out) != 0) return run;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(in[0]), close(in[1]), close(out[0]), close(out[1]);
    if (chdir(directory.c_str()) != 0) _exit(126);
    setenv("HOME", home.c_str(), 1);
    setenv("PATH", path.c_str(), 1);
    unsetenv("NO_COLOR");
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  (void)!write(in[1], "k\n", 2);
  close(in[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char buffer[65536];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd poller{out[0], POLLIN, 0};
    if (poll(&poller, 1, 100) <= 0) continue;
    const ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    run.output.append(buffer, static_cast<size_t>(got));
  }
  close(out[0]);
  int raw = 0;
  if (waitpid(pid, &raw, 0) == pid && WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
  return run;
}

std::string withoutCarriageReturns(std::string text) {
  std::erase(text, '\r');
  return text;
}

size_t countOf(const std::string& text, char ch) { return static_cast<size_t>(std::count(text.begin(), text.end(), ch)); }

class RecipeRunTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    home = dir / "home";
    mud = home / "mud";
    bin = dir / "bin";
    fs::create_directories(mud);
    fs::create_directories(bin);
    // A stand-in for the MUD's telnet: a few lines of a fight.
    std::ofstream telnet(bin / "telnet");
    telnet << "#!/bin/sh\nprintf 'You hit the rat for 5 damage!\\n'\nprintf 'You miss the rat.\\n'\n";
    telnet.close();
    fs::permissions(bin / "telnet", fs::perms::owner_all);
    path = bin.string() + ":" + fs::path(QUENFOR_BINARY).parent_path().string() + ":" +
           (getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin");
  }

  // The capture directory of a session: the sample configuration and
  // capture, the capture once rotated (so quenfor.hist has its line), the
  // same lines as combat.log (LF-only when `lfOnlyCombatLog`, for the
  // conversion) and as the LF-only client.log.
  void laySession(bool lfOnlyCombatLog) {
    fs::remove_all(mud);
    fs::create_directories(mud);
    const fs::path examples = fs::path(QUENFOR_SOURCE_DIR) / "examples";
    fs::copy_file(examples / "quenfor.cfg", mud / "quenfor.cfg");
    fs::copy_file(examples / "telix.cap", mud / "telix.cap");
    ASSERT_EQ(0, runShell("quenfor > /dev/null", mud, home, path).status);
    ASSERT_TRUE(fs::exists(mud / "quenfor.hist"));
    const std::string lfOnly = withoutCarriageReturns(readFile(examples / "telix.cap"));
    writeFile(mud / "combat.log", lfOnlyCombatLog ? lfOnly : readFile(examples / "telix.cap"));
    writeFile(mud / "client.log", lfOnly);
  }

  fs::path home, mud, bin;
  std::string path;
};

TEST_F(RecipeRunTest, EveryRecipeOfTheReadmeAndTheManualWorksAsPrinted) {
  std::vector<Recipe> recipes = readmeRecipes();
  const std::vector<Recipe> manual = manualRecipes();
  recipes.insert(recipes.end(), manual.begin(), manual.end());
  ASSERT_GE(recipes.size(), 12u);
  const std::string ciRun = sourceText(".ci/run"), checkPackage = sourceText(".ci/check-package");
  int run = 0;
  for (const Recipe& recipe : recipes) {
    SCOPED_TRACE(recipe.where + ": " + recipe.text);
    const std::string& text = recipe.text;
    // The developer's commands build this tree: .ci/run runs them.
    if (text.rfind("cmake ", 0) == 0 || text.rfind("bench/", 0) == 0 || text.rfind("cd build && cpack", 0) == 0) {
      if (text.find("ctest") != std::string::npos) {
        EXPECT_NE(std::string::npos, ciRun.find(text.substr(0, text.size() - 1))) << "not in .ci/run";
      }
      if (text.find("cpack") != std::string::npos) {
        EXPECT_NE(std::string::npos, checkPackage.find("cpack -G DEB"));
        EXPECT_NE(std::string::npos, checkPackage.find("cpack -G TGZ"));
      }
      continue;
    }
    laySession(text.find("sed -i") == 0);
    ++run;
    if (text.find("status-right") != std::string::npos || text.find("quenfor -j |") == 0) {
      // What tmux runs: the command inside #( ), which goes to ~/mud; or the
      // command alone, in the capture's directory.
      std::string command = text;
      fs::path where = mud;
      if (text.find("status-right") != std::string::npos) {
        const size_t open = text.find("#("), close = text.rfind(")'");
        ASSERT_TRUE(open != std::string::npos && close != std::string::npos && close > open);
        command = text.substr(open + 2, close - open - 2);
        where = home;
      }
      ShellRun shown = runShell(command, where, home, path);
      EXPECT_EQ(0u, shown.output.find("acc 74.47 dpr 47.79")) << shown.output;
      EXPECT_EQ(1u, countOf(shown.output, '\n')) << shown.output;
      // At the start of a session, before the capture exists.
      fs::remove(mud / "telix.cap");
      shown = runShell(command, where, home, path);
      EXPECT_EQ("quenfor: -\n", shown.output);
      continue;
    }
    if (text.find("/usr/local/share/doc/quenfor") != std::string::npos) {
      // The installation below /usr/local: the same copy from where this
      // build installs into a prefix of the test's own.
      const fs::path prefix = dir / "usr-local";
      ASSERT_EQ(0, runShell("cmake --install '" + fs::path(QUENFOR_BINARY).parent_path().string() + "' --prefix '" +
                                prefix.string() + "' > /dev/null",
                            mud, home, path)
                       .status);
      std::string local = text;
      local.replace(local.find("/usr/local"), 10, prefix.string());
      fs::remove(mud / "quenfor.cfg");
      const ShellRun copied = runShell(local, mud, home, path);
      EXPECT_EQ(0, copied.status) << copied.output;
      EXPECT_EQ(readFile(fs::path(QUENFOR_SOURCE_DIR) / "examples/quenfor.cfg"), readFile(mud / "quenfor.cfg"));
      continue;
    }
    if (text.find("~/.local") != std::string::npos) {
      ASSERT_EQ(0, runShell("cmake --install '" + fs::path(QUENFOR_BINARY).parent_path().string() +
                                "' --prefix ~/.local > /dev/null",
                            mud, home, path)
                       .status);
      fs::remove(mud / "quenfor.cfg");
    }
    const std::string captureBefore = readFile(mud / "telix.cap");
    const ShellRun result = runShell(text, mud, home, path);
    EXPECT_EQ(0, result.status) << result.output;
    if (text.find("script ") == 0) {
      const std::string capture = readFile(mud / "telix.cap");
      EXPECT_EQ(0u, capture.find(captureBefore));
      EXPECT_NE(std::string::npos, capture.find("You hit the rat for 5 damage!\r\n")) << capture;
    } else if (text.find("sed -i") == 0) {
      const std::string log = readFile(mud / "combat.log");
      EXPECT_EQ(countOf(log, '\n'), countOf(log, '\r'));
      EXPECT_NE(std::string::npos, runShell("quenfor -n combat.log", mud, home, path).output.find("Accuracy = 74.47"));
    } else if (text.find("--history") != std::string::npos) {
      EXPECT_NE(std::string::npos, result.output.find("Sessions in quenfor.hist")) << result.output;
    } else if (text.find("sessions.csv") != std::string::npos) {
      const std::string csv = readFile(mud / "sessions.csv");
      EXPECT_EQ(countOf(readFile(mud / "quenfor.hist"), '\n'), countOf(csv, '\n')) << csv;
      EXPECT_NE(std::string::npos, csv.find("telix.cap")) << csv;
    } else if (text.find("~/.local") != std::string::npos) {
      EXPECT_EQ(readFile(fs::path(QUENFOR_SOURCE_DIR) / "examples/quenfor.cfg"), readFile(mud / "quenfor.cfg"));
    } else if (text.find("quenfor -n") == 0 || text.find("quenfor -t") == 0 ||
               text.find("Line ends: LF") != std::string::npos) {
      EXPECT_NE(std::string::npos, result.output.find("Accuracy = 74.47")) << result.output;
    } else if (text == "quenfor combat.log\n") {
      EXPECT_NE(std::string::npos, result.output.find("Accuracy = 74.47")) << result.output;
      EXPECT_TRUE(fs::exists(mud / "capture.old"));
    } else {
      ADD_FAILURE() << "a recipe with no check of what it gives";
    }
  }
  EXPECT_GE(run, 10);
}

}  // namespace
