// Engine settings of the shell against the bare engine (bench/bare_view.cpp: a GtkWindow and a
// WebKitWebView with WebKit's default settings), side by side on the demo till page served from
// 127.0.0.1. Needs an X display with a window manager and xdotool (real key events through XTest).
// The bare window is undecorated and placed on the cashier's client area: the engine's cost per
// frame grows with the page's size (on Xvfb a key costs about 25 ms at 1920x1080 and 5 ms at
// 1918x1055, the client size of a decorated window there).
// The pointer rests on the same point of the page in both engines, from before the start to the
// end of a run: the point's place on the screen is the view's top-left corner (the client area of
// the program's window, which the view fills) plus the point's place in the page, both measured
// once per engine before the rounds. Two points, each a row of the table:
//  - page: on the sale panel's heading, which has no title;
//  - titled: on the title band, whose `title` the engine shows as a tooltip.
// Per round and point, the cashier and the bare engine take turns:
//  - first paint: process start to the page's second animation frame after load;
//  - idle CPU: the process and all its descendants (UI, web and network processes), % of a core,
//    over 4 s from 3 s after the first paint;
//  - keys: the pointer moved by one pixel and back (over the title band the tooltip shows), then
//    150 digits typed 5 ms apart into the code field, first key sent to the page's input event for
//    the last one;
//  - scans: 20 scans of 13 digits + Enter (2 ms a key, 200 ms between scans), from the last key
//    sent to the page's keydown of the 20th Enter.
// Prints each run, the medians and the ratios to the bare engine, and checks the targets.
// Usage: engine_bench [rounds] [VAR=VALUE ...]   (VAR=VALUE: extra environment for the cashier)
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "page_server.h"
#include "test_process.h"
#include "x11_probe.h"

using namespace lm::test;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

constexpr int kKeys = 150;
constexpr int kScans = 20;
constexpr const char* kBarcode = "6901234567892";

// Where the pointer rests: an element of the demo page and a point in it.
struct Spot {
  const char* name;
  const char* selector;
};
const Spot kSpots[] = {{"page", "#sale-panel h2"}, {"titled", "#title-band"}};

// Page side: reports the first paint with the page points of the spots, the element the pointer
// enters, the 150th character in the code field and the 20th scan.
const std::string kProbeScript = std::string(kReportScript) + R"JS(
(function() {
  var code = document.getElementById('item-code'), keys = 0, scans = 0, over = '';
  var spots = [SPOTS];
  requestAnimationFrame(function() { requestAnimationFrame(function() {
    var points = spots.map(function(s) {
      var r = document.querySelector(s).getBoundingClientRect();
      return Math.round(r.left + Math.min(40, r.width / 2)) + ' ' + Math.round(r.top + r.height / 2);
    });
    report('painted ' + (document.activeElement === code) + ' ' + points.join(' '));
  }); });
  document.addEventListener('mouseover', function(e) {
    var hit = spots.filter(function(s) { return e.target.closest(s); })[0] || e.target.tagName;
    if (hit !== over) report('over ' + (over = hit));
  });
  code.addEventListener('input', function() {
    if (++keys === KEYS) { code.value = ''; report('keys'); }
  });
  document.addEventListener('keydown', function(e) {
    if (e.key === 'Enter' && code.value.length === 13 && ++scans === SCANS) report('scans');
  }, true);
})();
)JS";

std::string probeScript() {
  std::string s = kProbeScript;
  s.replace(s.find("KEYS"), 4, std::to_string(kKeys));
  s.replace(s.find("SCANS"), 5, std::to_string(kScans));
  std::string spots;
  for (const Spot& spot : kSpots) spots += std::string(spots.empty() ? "" : ", ") + "'" + spot.selector + "'";
  s.replace(s.find("SPOTS"), 5, spots);
  return s;
}

// The demo page with the probe added at the end of its body.
void serveDemo(PageServer& server) {
  const fs::path demo = fs::path(LM_SOURCE_DIR) / "src/till/demo";
  for (const auto& e : fs::recursive_directory_iterator(demo)) {
    if (!e.is_regular_file()) continue;
    std::string rel = fs::relative(e.path(), demo).generic_string();
    std::string body = readFile(e.path().string());
    std::string mime = "text/html";
    if (e.path().extension() == ".css") mime = "text/css";
    if (e.path().extension() == ".js") mime = "application/javascript";
    if (rel == "index.html") body.insert(body.rfind("</body>"), "<script>" + probeScript() + "</script>\n");
    server.setPage("/demo/" + rel, body, mime);
  }
}

// CPU ticks of a process and all its descendants.
long long treeTicks(pid_t root) {
  std::map<pid_t, std::pair<pid_t, long long>> procs;  // pid -> parent, ticks
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = readFile("/proc/" + name + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    std::vector<std::string> f;
    while (in >> field) f.push_back(field);
    if (f.size() < 13) continue;
    procs[std::stoi(name)] = {std::stoi(f[1]), std::stoll(f[11]) + std::stoll(f[12])};
  }
  long long total = 0;
  for (const auto& [pid, info] : procs) {
    for (pid_t p = pid; p > 1;) {
      if (p == root) {
        total += info.second;
        break;
      }
      auto it = procs.find(p);
      if (it == procs.end()) break;
      p = it->second.first;
    }
  }
  return total;
}

bool runXdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  Process p(argv);
  return p.wait(seconds(120)) == 0;
}

struct Figures {
  double paintMs = -1, idlePct = -1, keysMs = -1, scanLagMs = -1;
  bool tooltip = false;  // a tooltip was on the screen when the first key was sent
};

// Milliseconds from `from` until a report starting with `what` arrives after `before` reports, and
// that report; -1 on time-out.
double waitReport(PageServer& server, size_t before, const std::string& what, steady_clock::time_point from,
                  seconds timeout, std::string* text = nullptr) {
  double ms = -1;
  waitUntil(
      [&] {
        auto r = server.reports();
        for (size_t i = before; i < r.size(); ++i)
          if (r[i].rfind(what, 0) == 0) {
            ms = duration<double, std::milli>(steady_clock::now() - from).count();
            if (text) *text = r[i];
            return true;
          }
        return false;
      },
      timeout, milliseconds(1));
  return ms;
}

struct Point {
  int x = -1, y = -1;
};

void movePointer(Point p) { runXdotool({"mousemove", std::to_string(p.x), std::to_string(p.y)}); }

// The screen points of the spots: one start of the program, the view's top-left corner on the
// screen plus each spot's point in the page. Also the window's client size.
bool locate(PageServer& server, const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            std::vector<Point>& points, X11Probe::Rect& client) {
  size_t before = server.reports().size();
  Process p(argv, env);
  std::string painted;
  bool ok = waitReport(server, before, "painted", steady_clock::now(), seconds(30), &painted) >= 0;
  X11Probe probe;
  if (ok && probe.ok()) {
    auto windows = probe.findByPid(p.pid());
    ok = !windows.empty();
    if (ok) client = probe.geometry(windows.front());
  }
  std::istringstream in(painted.substr(std::min(painted.size(), painted.find(' ', 8) + 1)));
  points.clear();
  for (Point page; ok && in >> page.x >> page.y;) points.push_back({client.x + page.x, client.y + page.y});
  ok = ok && points.size() == std::size(kSpots);
  if (!ok) std::fprintf(stderr, "%s: cannot locate the page\n%s", argv[0].c_str(), p.stderrText().c_str());
  p.kill(SIGKILL);
  p.wait(seconds(5));
  std::this_thread::sleep_for(milliseconds(500));
  return ok;
}

// One run with the pointer resting on `spot` (screen point `at`) from before the start.
Figures measure(PageServer& server, const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                const Spot& spot, Point at) {
  Figures f;
  const size_t popupsBefore = X11Probe().overrideRedirectRects().size();
  movePointer(at);
  size_t before = server.reports().size();
  auto t0 = steady_clock::now();
  Process p(argv, env);
  f.paintMs = waitReport(server, before, "painted", t0, seconds(30));
  if (f.paintMs < 0) {
    std::fprintf(stderr, "%s: no paint report\n%s", argv[0].c_str(), p.stderrText().c_str());
    return f;
  }
  // The page must see the pointer on the spot; a window mapped under a resting pointer may get no
  // motion, so the pointer is moved off by one pixel and back.
  const std::string over = std::string("over ") + spot.selector;
  if (waitReport(server, before, over, t0, seconds(2)) < 0) {
    movePointer({at.x + 1, at.y});
    movePointer(at);
    if (waitReport(server, before, over, t0, seconds(3)) < 0)
      std::fprintf(stderr, "%s: the page did not see the pointer on %s\n", argv[0].c_str(), spot.selector);
  }
  std::this_thread::sleep_for(seconds(3));  // past the start-up's tail (JIT, caches)
  const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
  long long c0 = treeTicks(p.pid());
  auto i0 = steady_clock::now();
  std::this_thread::sleep_for(seconds(4));
  long long c1 = treeTicks(p.pid());
  f.idlePct = 100.0 * (c1 - c0) / hz / duration<double>(steady_clock::now() - i0).count();

  // The pointer moves by one pixel and back, as a hand resting on the mouse does, and the keys
  // start once the engine's tooltip delay has passed: over a titled element its tooltip shows.
  movePointer({at.x + 1, at.y});
  movePointer(at);
  {
    X11Probe probe;
    waitUntil([&] { return probe.ok() && probe.overrideRedirectRects().size() > popupsBefore; }, milliseconds(1500));
    f.tooltip = probe.ok() && probe.overrideRedirectRects().size() > popupsBefore;
  }
  before = server.reports().size();
  auto k0 = steady_clock::now();
  runXdotool({"type", "--delay", "5", std::string(kKeys, '0').replace(0, 10, "1234567890")});
  f.keysMs = waitReport(server, before, "keys", k0, seconds(90));

  std::vector<std::string> scan{"key", "--delay", "2"};
  for (const char* c = kBarcode; *c; ++c) scan.push_back(std::string(1, *c));
  scan.push_back("Return");
  before = server.reports().size();
  for (int i = 0; i < kScans; ++i) {
    if (i) std::this_thread::sleep_for(milliseconds(200));
    runXdotool(scan);
  }
  f.scanLagMs = waitReport(server, before, "scans", steady_clock::now(), seconds(60));
  p.kill(SIGKILL);
  p.wait(seconds(5));
  // The web and network processes leave once their UI process is gone.
  std::this_thread::sleep_for(milliseconds(500));
  return f;
}

double median(std::vector<double> v) {
  v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x < 0; }), v.end());
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void print(const char* who, const Spot& spot, int round, const Figures& f) {
  std::printf("round %d %-6s %-6s first paint %6.0f ms  idle CPU %5.1f %%  %d keys %6.0f ms%s  %d scans: last "
              "registered %6.0f ms after the last key\n",
              round, spot.name, who, f.paintMs, f.idlePct, kKeys, f.keysMs, f.tooltip ? " (tooltip shown)" : "", kScans,
              f.scanLagMs);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  std::map<std::string, std::string> extraEnv;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    size_t eq = a.find('=');
    if (eq != std::string::npos)
      extraEnv[a.substr(0, eq)] = a.substr(eq + 1);
    else
      rounds = std::max(1, std::atoi(a.c_str()));
  }
  if (Process({"/usr/bin/xdotool", "version"}).wait(seconds(10)) != 0) {
    std::fprintf(stderr, "xdotool is needed\n");
    return 1;
  }
  PageServer server;
  serveDemo(server);
  const std::string url = server.url("/demo/index.html");
  const std::string bare = (fs::path(argv[0]).parent_path() / "bare_view").string();
  auto shellEnvOf = [&](const ProgramFolder& folder) {
    auto env = folder.env();
    env.insert(extraEnv.begin(), extraEnv.end());
    return env;
  };
  auto shellArgvOf = [&](const ProgramFolder& folder) {
    return std::vector<std::string>{folder.file("lmtill"), "--url=" + url};
  };

  // The cashier's frame covers the primary monitor; the bare window is given the same client area.
  std::vector<Point> shellAt, bareAt;
  X11Probe::Rect size{}, bareClient{};
  {
    ProgramFolder folder;
    if (!locate(server, shellArgvOf(folder), shellEnvOf(folder), shellAt, size)) return 1;
  }
  auto bareArgv = [&] {
    return std::vector<std::string>{bare,
                                    url,
                                    std::to_string(size.width),
                                    std::to_string(size.height),
                                    std::to_string(size.x),
                                    std::to_string(size.y)};
  };
  {
    ProgramFolder folder;
    if (!locate(server, bareArgv(), folder.env(), bareAt, bareClient)) return 1;
  }
  std::printf("page %dx%d at %d,%d (bare %dx%d at %d,%d); pointer on the screen, lmtill / bare:", size.width,
              size.height, size.x, size.y, bareClient.width, bareClient.height, bareClient.x, bareClient.y);
  for (size_t i = 0; i < std::size(kSpots); ++i)
    std::printf("  %s %d,%d / %d,%d", kSpots[i].name, shellAt[i].x, shellAt[i].y, bareAt[i].x, bareAt[i].y);
  std::printf("\n");

  constexpr size_t kSpotCount = std::size(kSpots);
  std::vector<Figures> shell[kSpotCount], engine[kSpotCount];
  for (int r = 0; r < rounds; ++r) {
    for (size_t s = 0; s < kSpotCount; ++s) {
      const Spot& spot = kSpots[s];
      ProgramFolder folder;  // both in the same runtime folder
      auto runBare = [&] {
        engine[s].push_back(measure(server, bareArgv(), folder.env(), spot, bareAt[s]));
        print("bare", spot, r, engine[s].back());
      };
      auto runShell = [&] {
        shell[s].push_back(measure(server, shellArgvOf(folder), shellEnvOf(folder), spot, shellAt[s]));
        print("lmtill", spot, r, shell[s].back());
      };
      // The order alternates, so neither always starts on a machine the other has just left.
      if ((r + s) % 2) {
        runShell();
        runBare();
      } else {
        runBare();
        runShell();
      }
    }
  }
  auto med = [](const std::vector<Figures>& v, double Figures::*m) {
    std::vector<double> x;
    for (const auto& f : v) x.push_back(f.*m);
    return median(x);
  };
  std::printf("\nmedians over %d rounds%s\n", rounds, extraEnv.empty() ? "" : ", cashier environment:");
  for (const auto& [k, v] : extraEnv) std::printf("  %s=%s\n", k.c_str(), v.c_str());
  bool ok = true;
  for (size_t s = 0; s < kSpotCount; ++s) {
    std::printf("pointer on %-7s %15s %10s %8s  target\n", kSpots[s].name, "lmtill", "bare", "ratio");
    auto row = [&](const char* name, double Figures::*m, const char* target, bool pass) {
      double a = med(shell[s], m), b = med(engine[s], m);
      const std::string ratio = b >= 1 ? std::to_string(a / b).substr(0, 4) : "-";
      std::printf("  %-22s %10.1f %10.1f %8s  %s %s\n", name, a, b, ratio.c_str(), target, pass ? "ok" : "MISSED");
      ok = ok && pass;
    };
    const double paintA = med(shell[s], &Figures::paintMs), paintB = med(engine[s], &Figures::paintMs);
    const double idleA = med(shell[s], &Figures::idlePct), idleB = med(engine[s], &Figures::idlePct);
    const double keysA = med(shell[s], &Figures::keysMs), keysB = med(engine[s], &Figures::keysMs);
    const double scanA = med(shell[s], &Figures::scanLagMs);
    row("first paint ms", &Figures::paintMs, "<= 1.0x bare", paintA > 0 && paintA <= paintB);
    row("idle CPU % of a core", &Figures::idlePct, "<= max(3 %, 1.2x bare)",
        idleA >= 0 && idleA <= std::max(3.0, 1.2 * idleB));
    row("150 keys ms", &Figures::keysMs, "<= 1.5x bare", keysA > 0 && keysA <= 1.5 * keysB);
    row("20 scans: lag ms", &Figures::scanLagMs, "<= 5000 ms", scanA >= 0 && scanA <= 5000);
  }
  std::printf("%s\n", ok ? "all targets met" : "targets missed");
  return ok ? 0 : 1;
}
