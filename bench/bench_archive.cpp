// Local resource archive: a cached entry served in-process, the first read of an entry
// deep in a 2,000-entry archive with and without its name index, and a first read and a
// miss in a 70,000-entry archive (ZIP64 end records).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "shell/resource_archive.h"
#include "zip_writer.h"

namespace {

const std::string kPassword = "bench-password";

std::string randomText(std::size_t n, unsigned seed) {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz <>{}=;:.,/\n0123456789";
  std::mt19937 gen(seed);
  std::string s(n, ' ');
  for (auto& c : s) c = alphabet[gen() % (sizeof alphabet - 1)];
  return s;
}

// An archive in a folder of its own, filled by fill; removed with the object.
struct ArchiveFile {
  std::string dir, archive;
  explicit ArchiveFile(const std::function<void(lm::zipwriter::ZipWriter&)>& fill) {
    char tmpl[] = "/tmp/lm-archive-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    archive = dir + "/skin";
    lm::zipwriter::ZipWriter zip(archive);
    fill(zip);
    zip.close();
  }
  ~ArchiveFile() {
    std::remove(archive.c_str());
    rmdir(dir.c_str());
  }
};

// Built once: 2,000 deflated, encrypted entries of about 2 KB, and one of 100 KB.
ArchiveFile& fixture() {
  static ArchiveFile f([](lm::zipwriter::ZipWriter& zip) {
    lm::zipwriter::EntryOptions o;
    o.password = kPassword;
    zip.add("index.html", randomText(100 * 1024, 1), o);
    for (int i = 1; i < 2000; ++i) zip.add("pages/p" + std::to_string(i) + ".html", randomText(2048, i), o);
  });
  return f;
}

lm::archive::ArchiveConfig config() {
  lm::archive::ArchiveConfig c = lm::archive::cashierConfig(kPassword);
  c.archivePath = fixture().archive;
  c.fontPath = "/nonexistent/MSYH.TTF";
  return c;
}

void BM_CachedEntry100K(benchmark::State& state) {
  const auto c = config();
  if (!lm::archive::lookup("http://local//index.html", c)) state.SkipWithError("not served");
  for (auto _ : state) {
    auto r = lm::archive::lookup("http://local//index.html", c);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CachedEntry100K);

// The same with one copy of the bytes, as a response stream that copies makes.
void BM_CachedEntry100KWithCopy(benchmark::State& state) {
  const auto c = config();
  if (!lm::archive::lookup("http://local//index.html", c)) state.SkipWithError("not served");
  for (auto _ : state) {
    auto r = lm::archive::lookup("http://local//index.html", c);
    std::string copy = *r->data;
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_CachedEntry100KWithCopy);

// First read of the last entry with empty caches: the name index is made from the
// central directory, then the entry is read.
void BM_FirstReadDeepNoIndex(benchmark::State& state) {
  const std::string name = "pages/p1999.html";
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<lm::archive::SkinStore>(fixture().archive, kPassword);
    state.ResumeTiming();
    auto data = store->get(name);
    if (!data) state.SkipWithError("not found");
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstReadDeepNoIndex)->Unit(benchmark::kMillisecond);

// First read of the last entry once an earlier lookup has made the index.
void BM_FirstReadDeepIndexed(benchmark::State& state) {
  const std::string name = "pages/p1999.html";
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<lm::archive::SkinStore>(fixture().archive, kPassword);
    store->get("missing.html");  // makes the index
    state.ResumeTiming();
    auto data = store->get(name);
    if (!data) state.SkipWithError("not found");
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstReadDeepIndexed)->Unit(benchmark::kMillisecond);

// 70,000 tiny stored entries, the start page last.
ArchiveFile& largeFixture() {
  static ArchiveFile f([](lm::zipwriter::ZipWriter& zip) {
    lm::zipwriter::EntryOptions o;
    o.password = kPassword;
    o.deflate = false;
    for (int i = 0; i < 70000; ++i) zip.add("p/" + std::to_string(i) + ".css", std::to_string(i), o);
    zip.add("zz/index.html", "<p>start</p>", o);
  });
  return f;
}

// First read of the start page, the last of 70,001 entries, with empty caches.
void BM_FirstReadIn70000(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<lm::archive::SkinStore>(largeFixture().archive, kPassword);
    state.ResumeTiming();
    if (!store->get("zz/index.html")) state.SkipWithError("not found");
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstReadIn70000)->Unit(benchmark::kMillisecond);

// A name the 70,000-entry archive lacks, after the first lookup.
void BM_MissIn70000(benchmark::State& state) {
  lm::archive::SkinStore store(largeFixture().archive, kPassword);
  store.get("zz/index.html");
  for (auto _ : state) {
    auto data = store.get("missing.html");
    benchmark::DoNotOptimize(data);
  }
}
BENCHMARK(BM_MissIn70000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
