// Fixture of the installed customer display's tests: the display started in debug mode
// on a test page that reports its messages and runs the scripts and window commands the
// test hands it; the player window and what the screen shows in it.
#pragma once
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "screen_colours.h"
#include "shell/resource_archive.h"
#include "till_fixture.h"

namespace lm::test {

using namespace std::chrono_literals;

// The display's test page: reports every HandleMessage text as "msg|<text>" (download
// results decoded as "dl|<json>"), and runs the scripts the test hands it through "/cmd"
// ("<id>#<script>"); query(request, id) sends a window command and reports "done|<id>".
extern const char* const kDisplayScript;

class VitrineTest : public TillTest {
 protected:
  Process& startVitrine(std::vector<std::string> args, const std::string& display = "") {
    args.insert(args.begin(), folder_.file("Vitrine"));
    auto env = folder_.env();
    for (const auto& [k, v] : env_) env[k] = v;
    if (!display.empty()) env["DISPLAY"] = display;
    processes_.push_back(std::make_unique<Process>(args, env));
    return *processes_.back();
  }
  // Starts the display in debug mode on the test page and waits for its window.
  Process& startOnDisplayPage(std::vector<std::string> args) {
    server_.setPage("/cmd", "");
    server_.setPage("/display.html", testPage("", kDisplayScript));
    args.push_back("--url=" + server_.url("/display.html"));
    Process& p = startVitrine(args);
    frame_ = waitForTitle(p, "ad", true);
    EXPECT_NE(frame_, 0u) << p.stderrText();
    EXPECT_FALSE(server_.waitForReport("ready", 20s).empty()) << p.stderrText();
    player_ = waitForTitle(p, "player", false);
    return p;
  }
  Window waitForTitle(Process& p, const std::string& title, bool viewable, X11Probe* probe = nullptr) {
    X11Probe& x = probe ? *probe : x_;
    Window found = 0;
    waitUntil(
        [&] {
          for (Window w : x.findByPid(p.pid()))
            if (x.title(w) == title && (!viewable || x.viewable(w))) {
              found = w;
              return true;
            }
          return false;
        },
        15s);
    return found;
  }
  // Runs a script in the display's page; returns its id.
  std::string run(const std::string& js) {
    std::string id = std::to_string(++counter_);
    server_.setPage("/cmd", id + "#" + js);
    return id;
  }
  bool command(const std::string& request) {
    std::string id = run("query(" + quoted(request) + ", '" + std::to_string(counter_ + 1) + "')");
    return server_.waitForReport("done|" + id + "|", 10s) == "done|" + id + "|";
  }
  static std::string quoted(const std::string& s) {
    std::string o = "'";
    for (char c : s) {
      if (c == '\'' || c == '\\') o += '\\';
      o += c;
    }
    return o + "'";
  }
  bool geometryIs(Window w, int x, int y, int width, int height, X11Probe* probe = nullptr) {
    X11Probe& p = probe ? *probe : x_;
    return waitUntil(
        [&] {
          auto g = p.geometry(w);
          return g.x == x && g.y == y && g.width == width && g.height == height;
        },
        5s);
  }
  static bool hasState(X11Probe& x, Window w, const std::string& atom) {
    auto s = x.netState(w);
    return std::find(s.begin(), s.end(), atom) != s.end();
  }
  // Ends programs of this program folder that the display started (not our children).
  void killStarted(const std::string& name) {
    char want[PATH_MAX];
    if (!realpath(folder_.file(name).c_str(), want)) return;
    DIR* d = opendir("/proc");
    while (dirent* e = d ? readdir(d) : nullptr) {
      pid_t pid = static_cast<pid_t>(atoi(e->d_name));
      char exe[PATH_MAX] = {};
      if (pid > 0 && readlink(("/proc/" + std::string(e->d_name) + "/exe").c_str(), exe, sizeof exe - 1) > 0 &&
          std::string(exe) == want)
        kill(pid, SIGKILL);
    }
    if (d) closedir(d);
  }

  // The installed archive "adskin", read with the installed program's password.
  lm::archive::ArchiveConfig installedArchive() {
    lm::archive::ArchiveConfig installed;
    installed.archivePath = folder_.file("adskin");
    installed.password = lm::archive::passwordFromSetting(LM_DISPLAY_ARCHIVE_PASSWORD);
    installed.localPrefix = lm::archive::kDisplayPrefix;
    installed.nameRule = lm::archive::NameRule::AddressTail;
    return installed;
  }
  // Packs a folder as the program folder's "adskin", with the installed password.
  bool packArchive(const TempDir& src) {
    writeFile(src / "../adskin-pw", LM_DISPLAY_ARCHIVE_PASSWORD);
    Process pack({LM_SKINPACK_EXE, "--input", src.path(), "--output", folder_.file("adskin"), "--password-file",
                  src / "../adskin-pw"});
    const bool packed = pack.wait(10s) == 0;
    EXPECT_TRUE(packed) << pack.stderrText();
    std::remove((src / "../adskin-pw").c_str());
    return packed;
  }

  Window frame_ = 0, player_ = 0;
  int counter_ = 0;
};

// The player in debug mode 1024 x 768: 1024 x 708 below the frame's top 60 pixels.
class VitrinePlayerTest : public VitrineTest {
 protected:
  // The colour at (x, y) of the player's client area, as the screen shows it.
  char at(int x, int y) {
    const X11Probe::Rect r = x_.geometry(player_);
    return screen_.at(r.x + x, r.y + y);
  }
  bool waitForColour(int x, int y, char colour, std::chrono::milliseconds timeout = 5s) {
    return waitUntil([&] { return at(x, y) == colour; }, timeout, 10ms);
  }
  std::string column(int x, std::initializer_list<int> rows) {
    std::string out;
    for (int y : rows) out += at(x, y);
    return out;
  }
  bool viewable(bool shown) {
    return waitUntil([&] { return x_.viewable(player_) == shown; }, 5s);
  }

  ScreenColours screen_;
};

}  // namespace lm::test
