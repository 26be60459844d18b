// Engine settings of the shell against the bare engine (bench/bare_view.cpp: a GtkWindow and a
// WebKitWebView with WebKit's default settings), side by side on the demo till page served from
// 127.0.0.1, at the cashier's window size. Needs an X display with a window manager and xdotool
// (real key events through XTest). Per round, the cashier and the bare engine take turns:
//  - first paint: process start to the page's second animation frame after load;
//  - idle CPU: the process and all its descendants (UI, web and network processes), % of a core,
//    over 4 s from 3 s after the first paint, the pointer in the screen's top-left corner;
//  - keys: 150 digits typed 5 ms apart into the code field, first key sent to the page's input
//    event for the last one;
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

// Page side: reports the first paint, the 150th character in the code field and the 20th scan.
const std::string kProbeScript = std::string(kReportScript) + R"JS(
(function() {
  var code = document.getElementById('item-code'), keys = 0, scans = 0;
  requestAnimationFrame(function() { requestAnimationFrame(function() {
    report('painted ' + (document.activeElement === code));
  }); });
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
};

// Milliseconds from `from` until a report containing `what` arrives after `before` reports; -1 on time-out.
double waitReport(PageServer& server, size_t before, const std::string& what, steady_clock::time_point from,
                  seconds timeout) {
  double ms = -1;
  waitUntil(
      [&] {
        auto r = server.reports();
        for (size_t i = before; i < r.size(); ++i)
          if (r[i].rfind(what, 0) == 0) {
            ms = duration<double, std::milli>(steady_clock::now() - from).count();
            return true;
          }
        return false;
      },
      timeout, milliseconds(1));
  return ms;
}

Figures measure(PageServer& server, const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                X11Probe::Rect* geometry) {
  Figures f;
  // The pointer rests in the screen's corner: where it rests over the page changes the idle cost.
  runXdotool({"mousemove", "0", "0"});
  size_t before = server.reports().size();
  auto t0 = steady_clock::now();
  Process p(argv, env);
  f.paintMs = waitReport(server, before, "painted", t0, seconds(30));
  if (f.paintMs < 0) {
    std::fprintf(stderr, "%s: no paint report\n%s", argv[0].c_str(), p.stderrText().c_str());
    return f;
  }
  if (geometry) {
    X11Probe probe;
    if (probe.ok()) {
      auto windows = probe.findByPid(p.pid());
      if (!windows.empty()) *geometry = probe.geometry(windows.front());
    }
  }
  std::this_thread::sleep_for(seconds(3));  // past the start-up's tail (JIT, caches)
  const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
  long long c0 = treeTicks(p.pid());
  auto i0 = steady_clock::now();
  std::this_thread::sleep_for(seconds(4));
  long long c1 = treeTicks(p.pid());
  f.idlePct = 100.0 * (c1 - c0) / hz / duration<double>(steady_clock::now() - i0).count();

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

void print(const char* who, int round, const Figures& f) {
  std::printf("round %d %-6s first paint %6.0f ms  idle CPU %5.1f %%  %d keys %6.0f ms  %d scans: last registered %6.0f ms "
              "after the last key\n",
              round, who, f.paintMs, f.idlePct, kKeys, f.keysMs, kScans, f.scanLagMs);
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
  std::vector<Figures> shell, engine;
  // The cashier's frame covers the primary monitor; its measured size replaces this guess.
  X11Probe::Rect size = X11Probe().screenSize();
  for (int r = 0; r < rounds; ++r) {

    ProgramFolder folder;
    auto env = folder.env();  // both in the same runtime folder
    auto runBare = [&] {
      engine.push_back(measure(server, {bare, url, std::to_string(size.width), std::to_string(size.height)}, env, nullptr));
      print("bare", r, engine.back());
    };
    auto runShell = [&] {
      auto shellEnv = env;
      shellEnv.insert(extraEnv.begin(), extraEnv.end());
      shell.push_back(measure(server, {folder.file("lmtill"), "--url=" + url}, shellEnv, &size));
      print("lmtill", r, shell.back());
    };
    // The order alternates, so neither always starts on a machine the other has just left.
    if (r % 2) {
      runShell();
      runBare();
    } else {
      runBare();
      runShell();
    }
  }
  auto med = [](const std::vector<Figures>& v, double Figures::*m) {
    std::vector<double> x;
    for (const auto& f : v) x.push_back(f.*m);
    return median(x);
  };
  std::printf("\nmedians over %d rounds, window %dx%d%s\n", rounds, size.width, size.height,
              extraEnv.empty() ? "" : ", cashier environment:");
  for (const auto& [k, v] : extraEnv) std::printf("  %s=%s\n", k.c_str(), v.c_str());
  std::printf("%-22s %10s %10s %8s  target\n", "", "lmtill", "bare", "ratio");
  bool ok = true;
  auto row = [&](const char* name, double Figures::*m, const char* target, bool pass) {
    double a = med(shell, m), b = med(engine, m);
    const std::string ratio = b >= 1 ? std::to_string(a / b).substr(0, 4) : "-";
    std::printf("%-22s %10.1f %10.1f %8s  %s %s\n", name, a, b, ratio.c_str(), target, pass ? "ok" : "MISSED");
    ok = ok && pass;
  };
  const double paintA = med(shell, &Figures::paintMs), paintB = med(engine, &Figures::paintMs);
  const double idleA = med(shell, &Figures::idlePct), idleB = med(engine, &Figures::idlePct);
  const double keysA = med(shell, &Figures::keysMs), keysB = med(engine, &Figures::keysMs);
  const double scanA = med(shell, &Figures::scanLagMs);
  row("first paint ms", &Figures::paintMs, "<= 1.0x bare", paintA > 0 && paintA <= paintB);
  row("idle CPU % of a core", &Figures::idlePct, "<= max(3 %, 1.2x bare)",
      idleA >= 0 && idleA <= std::max(3.0, 1.2 * idleB));
  row("150 keys ms", &Figures::keysMs, "<= 1.5x bare", keysA > 0 && keysA <= 1.5 * keysB);
  row("20 scans: lag ms", &Figures::scanLagMs, "<= 5000 ms", scanA >= 0 && scanA <= 5000);
  std::printf("%s\n", ok ? "all targets met" : "targets missed");
  return ok ? 0 : 1;
}
