// Measures the installed customer display's start to first paint against the bare engine
// (bench/bare_view.cpp: a GtkWindow holding one WebKitWebView with WebKit's default
// settings), side by side on the same page and window size (1024 x 768), in alternating
// runs: process start to the page's second animation frame after its script ran. Prints
// each pair, the medians and the ratio (target: at most 1.0). Needs an X display with a
// window manager, and bare_view built beside this program.
// Usage: display_paint_bench [runs]
// With --compare=<installed program folder>: start to first paint of the cashier, the back
// office and the display (1024 x 768, debug mode) of the installation under test against the
// same programs of that other installation (another build), in alternating runs; prints
// each program's medians and spreads (least to most, and the middle half) for both.
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "page_server.h"
#include "test_process.h"

using namespace lm::test;
using namespace std::chrono;

namespace {

std::string besideThisProgram(const std::string& name) {
  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : "";
  return dir.substr(0, dir.rfind('/') + 1) + name;
}

// Milliseconds from the start of the program to the page's paint report; -1 without one.
double firstPaint(PageServer& pages, const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  const size_t before = pages.reports().size();
  const auto start = steady_clock::now();
  Process p(argv, env);
  const bool ok = waitUntil([&] { return pages.reports().size() > before; }, seconds(30), milliseconds(2));
  const double ms = duration<double, std::milli>(steady_clock::now() - start).count();
  p.kill(SIGTERM);
  p.wait(seconds(5));
  return ok ? ms : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// "median M ms (least-most L-H, middle half Q1-Q3)".
std::string spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  char text[160];
  std::snprintf(text, sizeof text, "median %4.0f ms (least-most %4.0f-%4.0f, middle half %4.0f-%4.0f)", v[v.size() / 2],
                v.front(), v.back(), v[v.size() / 4], v[(v.size() * 3) / 4]);
  return text;
}

// The three browser programs of this installation and of another, started in turn.
int compareInstallations(const std::string& other, int runs, PageServer& pages, const std::string& url) {
  ProgramFolder ours;
  ProgramFolder theirs;
  std::error_code ec;
  std::filesystem::copy(other, theirs.path(),
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    std::fprintf(stderr, "cannot copy %s: %s\n", other.c_str(), ec.message().c_str());
    return 1;
  }
  struct Program {
    const char* file;
    std::vector<std::string> args;
  };
  const Program programs[] = {{"lmtill", {"--url=" + url}},
                              {"lmdesk", {"--url=" + url}},
                              {"Vitrine", {"-debug", "1024", "768", "--url=" + url}}};
  for (const Program& program : programs) {
    std::vector<double> mine, base;
    auto run = [&](const ProgramFolder& folder, std::vector<double>& into) {
      std::vector<std::string> argv = {folder.file(program.file)};
      argv.insert(argv.end(), program.args.begin(), program.args.end());
      const double ms = firstPaint(pages, argv, folder.env());
      if (ms >= 0) into.push_back(ms);
      return ms;
    };
    for (int i = 0; i < runs; ++i) {
      double a = 0, b = 0;
      if (i % 2 == 0) {
        a = run(ours, mine);
        b = run(theirs, base);
      } else {
        b = run(theirs, base);
        a = run(ours, mine);
      }
      if (a < 0 || b < 0) {
        std::fprintf(stderr, "%s run %d: no paint report (this build %.0f, other %.0f)\n", program.file, i, a, b);
        return 1;
      }
      std::printf("%s run %d: this build %.0f ms, other %.0f ms\n", program.file, i, a, b);
    }
    std::printf("%-8s this build: %s\n%-8s other:      %s\n", program.file, spread(mine).c_str(), "",
                spread(base).c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string other;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--compare=", 0) == 0)
      other = arg.substr(10);
    else
      rest.push_back(arg);
  }
  const int runs = !rest.empty() ? std::max(1, std::atoi(rest[0].c_str())) : 9;
  const std::string bare = besideThisProgram("bare_view");
  if (access(bare.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "%s is missing (built from bench/bare_view.cpp)\n", bare.c_str());
    return 1;
  }
  ProgramFolder folder;
  const std::string vitrine = folder.file("Vitrine");
  PageServer pages;
  pages.setPage("/paint.html", std::string("<!doctype html><html><head><meta charset=utf-8><script>") + kReportScript +
                                   "</script></head><body><h1>欢迎光临</h1><script>requestAnimationFrame(function(){"
                                   "requestAnimationFrame(function(){report('painted');});});</script></body></html>");
  const std::string url = pages.url("/paint.html");
  if (!other.empty()) return compareInstallations(other, runs, pages, url);
  std::vector<double> display, engine;
  for (int i = 0; i < runs; ++i) {
    // The order alternates, so a machine that grows busier weighs on both alike.
    double d = 0, e = 0;
    if (i % 2 == 0) {
      d = firstPaint(pages, {vitrine, "-debug", "1024", "768", "--url=" + url}, folder.env());
      e = firstPaint(pages, {bare, url, "1024", "768"}, folder.env());
    } else {
      e = firstPaint(pages, {bare, url, "1024", "768"}, folder.env());
      d = firstPaint(pages, {vitrine, "-debug", "1024", "768", "--url=" + url}, folder.env());
    }
    if (d < 0 || e < 0) {
      std::fprintf(stderr, "run %d: no paint report (display %.0f, bare engine %.0f)\n", i, d, e);
      return 1;
    }
    display.push_back(d);
    engine.push_back(e);
    std::printf("run %d: display %.0f ms, bare engine %.0f ms\n", i, d, e);
  }
  const double ratio = median(display) / median(engine);
  std::printf("start to first paint, median of %d: display %.0f ms, bare engine %.0f ms, ratio %.2f (target <= 1.0)\n",
              runs, median(display), median(engine), ratio);
  return 0;
}
