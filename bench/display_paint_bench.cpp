// Measures the installed customer display's start to first paint against the bare engine
// (bench/bare_view.cpp: a GtkWindow holding one WebKitWebView with WebKit's default
// settings), side by side on the same page and window size (1024 x 768), in alternating
// runs: process start to the page's second animation frame after its script ran. Prints
// each pair, the medians and the ratio (target: at most 1.0). Needs an X display with a
// window manager, and bare_view built beside this program.
// Usage: display_paint_bench [runs]
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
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
