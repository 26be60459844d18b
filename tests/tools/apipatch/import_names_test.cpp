// The quick search and the scanner of all names (each kernel) against a plain search;
// the file read and searched in units by several threads against the same; the order
// and stop of the report; the bytes expected before each write.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tools/apipatch/import_names.h"

namespace lm::apipatch {
namespace {

// The bytes in a buffer of exactly n + 1 bytes, so a sanitizer build catches any read
// beyond the spare byte.
std::unique_ptr<uint8_t[]> withSpareByte(const std::string& bytes) {
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[bytes.size() + 1]);
  std::copy(bytes.begin(), bytes.end(), buffer.get());
  buffer[bytes.size()] = 0;
  return buffer;
}

std::vector<size_t> quickSearch(const std::string& data, const std::string& name) {
  auto buffer = withSpareByte(data);
  std::vector<size_t> hits;
  QuickSearch search(reinterpret_cast<const uint8_t*>(name.data()), name.size());
  search.run(buffer.get(), data.size(), [&](size_t offset) {
    hits.push_back(offset);
    return true;
  });
  return hits;
}

std::vector<size_t> plainSearch(const std::string& data, const std::string& name) {
  std::vector<size_t> hits;
  for (size_t at = data.find(name); at != std::string::npos; at = data.find(name, at + 1)) hits.push_back(at);
  return hits;
}

struct SearchCase {
  const char* what;
  std::string data;
  std::string name;
  std::vector<size_t> hits;
};

TEST(QuickSearchTest, FindsEveryOccurrence) {
  const std::vector<SearchCase> cases = {
      {"empty data", "", "strtok_s", {}},
      {"data shorter than the name", "strto", "strtok_s", {}},
      {"data is the name", "strtok_s", "strtok_s", {0}},
      {"at the start and at the end", "strtok_s..strtok_s", "strtok_s", {0, 10}},
      {"overlapping", "aaaaa", "aaa", {0, 1, 2}},
      {"overlapping with a period", "abcabcabcab", "abcab", {0, 3, 6}},
      {"last byte of the name behind the window", "xstrtok_sstrtok_s", "strtok_s", {1, 9}},
      {"near misses", "strtok_S strtok_ trtok_s _strtok_", "strtok_s", {}},
      {"zero bytes in the data", std::string("\0strtok_s\0", 10), "strtok_s", {1}},
      {"bytes above 127", "\xff\xfe" "strtok_s" "\x80", "strtok_s", {2}},
      {"one-byte name", "abca", "a", {0, 3}},
  };
  for (const SearchCase& c : cases) EXPECT_EQ(quickSearch(c.data, c.name), c.hits) << c.what;
}

TEST(QuickSearchTest, AgreesWithAPlainSearchOnRandomBytes) {
  std::mt19937 random(14);
  for (int round = 0; round < 2000; ++round) {
    // A small alphabet makes hits, partial matches and overlaps frequent.
    const int alphabet = 2 + round % 4;
    std::string name(1 + random() % 6, 'a');
    for (char& c : name) c = static_cast<char>('a' + random() % alphabet);
    std::string data(random() % 64, 'a');
    for (char& c : data) c = static_cast<char>('a' + random() % alphabet);
    ASSERT_EQ(quickSearch(data, name), plainSearch(data, name)) << "data " << data << " name " << name;
  }
}

TEST(ForEachHitTest, ReportsRowsInTableOrderOverTheBytesAsGiven) {
  const ReplacementTable table = makeReplacementTable();
  // Names in reverse table order; the last row's name first.
  std::string data;
  for (auto row = table.rbegin(); row != table.rend(); ++row) data += std::string(row->search) + "|";
  auto buffer = withSpareByte(data);
  std::vector<std::pair<std::string, size_t>> hits;
  EXPECT_TRUE(forEachHit(table, buffer.get(), data.size(), [&](const ReplacementRow& row, size_t offset) {
    hits.emplace_back(row.search, offset);
    return true;
  }));
  ASSERT_EQ(hits.size(), kRowCount);
  for (size_t r = 0; r < kRowCount; ++r) {
    EXPECT_EQ(hits[r].first, table[r].search);
    EXPECT_EQ(hits[r].second, data.find(table[r].search));
  }
}

TEST(ForEachHitTest, StopsWhenAHitIsRefused) {
  const ReplacementTable table = makeReplacementTable();
  const std::string data = "strtok_s strtok_s _wfopen_s WakeAllConditionVariable";
  auto buffer = withSpareByte(data);
  int calls = 0;
  EXPECT_FALSE(forEachHit(table, buffer.get(), data.size(), [&](const ReplacementRow&, size_t) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
}

// Random bytes with every name planted many times: at the start, at the end, across
// the borders of the units, and overlapping the name of another row or its own.
std::string plantedData(size_t size, std::mt19937& random) {
  const ReplacementTable table = makeReplacementTable();
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random());
  auto plant = [&](size_t at, const std::string& name) {
    if (at + name.size() <= data.size()) data.replace(at, name.size(), name);
  };
  for (int k = 0; k < 200; ++k) plant(random() % size, table[random() % kRowCount].search);
  // Near misses: the probed bytes of a name (first two and last) without the rest.
  for (int k = 0; k < 100; ++k) {
    std::string name = table[random() % kRowCount].search;
    name[2 + random() % (name.size() - 3)] ^= 0x20;
    plant(random() % size, name);
  }
  plant(0, table[8].search);
  plant(size - 9, table[1].search);
  plant(size / 2, "_wfopen_strncpy_strncpy_s");  // two rows' names sharing a byte, one row's twice
  return data;
}

// Every hit in table order, then by offset: the plain search row by row.
std::vector<std::pair<size_t, size_t>> plainHits(const std::string& data) {
  const ReplacementTable table = makeReplacementTable();
  std::vector<std::pair<size_t, size_t>> hits;
  for (size_t r = 0; r < kRowCount; ++r) {
    for (size_t at : plainSearch(data, table[r].search)) hits.emplace_back(r, at);
  }
  return hits;
}

std::vector<std::pair<size_t, size_t>> reported(const ReplacementTable& table, const HitsAhead& ahead,
                                                const std::string& data) {
  auto buffer = withSpareByte(data);
  std::vector<std::pair<size_t, size_t>> hits;
  EXPECT_TRUE(reportHits(table, ahead, buffer.get(), data.size(), [&](const ReplacementRow& row, size_t offset) {
    hits.emplace_back(static_cast<size_t>(&row - table.data()), offset);
    return true;
  }));
  return hits;
}

// Each kernel over a range of positions and a limit: exactly the hits a plain search
// finds that start in the range and end by the limit, ascending, no byte read at or
// beyond the limit (the data is copied into a buffer that ends there).
TEST(NameScannerTest, EveryKernelFindsWhatAPlainSearchFinds) {
  const ReplacementTable table = makeReplacementTable();
  std::mt19937 random(11);
  std::vector<std::string> inputs = {"", "s", "strtok_", "strtok_s", "_wfopen_strncpy_strncpy_s"};
  for (const ReplacementRow& row : table) inputs.push_back(row.search);
  std::string all;
  for (const ReplacementRow& row : table) all += row.search;
  inputs.push_back(all);
  for (int k = 0; k < 40; ++k) inputs.push_back(plantedData(30 + random() % 3000, random));
  for (const auto& [kernelName, kernel] : NameScanner::kernels()) {
    SCOPED_TRACE(kernelName);
    const NameScanner scanner(table, kernel);
    for (const std::string& data : inputs) {
      for (int round = 0; round < 8; ++round) {
        const size_t limit = round == 0 ? data.size() : random() % (data.size() + 1);
        const size_t from = round < 2 ? 0 : random() % (limit + 1);
        const size_t to = round < 2 ? limit : from + random() % (limit - from + 1);
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[std::max<size_t>(limit, 1)]);
        std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(limit), bytes.get());
        std::vector<std::pair<size_t, size_t>> found, expected;
        scanner.scan(bytes.get(), from, to, limit, [&](size_t r, size_t offset) { found.emplace_back(offset, r); });
        for (const auto& [r, at] : plainHits(data)) {
          if (at >= from && at < to && at + table[r].searchLength() <= limit) expected.emplace_back(at, r);
        }
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(found, expected) << "from " << from << " to " << to << " limit " << limit << " of " << data.size();
      }
    }
  }
}

// The file read in units by several threads: whatever the unit size (one byte, a name's
// length, more than the data) and thread count, every hit once, in table and offset order.
TEST(ReadAndSearchTest, FindsWhatAPlainSearchFindsWhileTheDataArrives) {
  const ReplacementTable table = makeReplacementTable();
  std::mt19937 random(6);
  for (int round = 0; round < 30; ++round) {
    const std::string data = plantedData(20000 + random() % 50000, random);
    const size_t unit = round < 8 ? size_t{1} << (round * 2) : 1 + random() % 30000;
    const SearchLimits limits{1 + random() % 4, unit, 1000};
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[data.size() + 1]);
    buffer[data.size()] = 'x';
    std::atomic<size_t> reads{0};
    HitsAhead ahead;
    std::string error;
    ASSERT_TRUE(readAndSearch(
        table, buffer.get(), data.size(),
        [&](uint8_t* dest, size_t offset, size_t length, std::string*) {
          std::copy_n(data.data() + offset, length, dest);
          ++reads;
          return true;
        },
        limits, &ahead, &error));
    EXPECT_EQ(buffer[data.size()], 0) << "the spare byte";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.get()), data.size()), data);
    EXPECT_EQ(reads, (data.size() + std::max(unit, size_t{27}) - 1) / std::max(unit, size_t{27}));
    for (size_t r = 0; r < kRowCount; ++r) ASSERT_TRUE(ahead[r].complete) << table[r].search;
    ASSERT_EQ(reported(table, ahead, data), plainHits(data)) << "unit " << unit << " threads " << limits.threads;
  }
}

TEST(ReadAndSearchTest, LeavesRowsWithTooManyHitsToTheReport) {
  const ReplacementTable table = makeReplacementTable();
  std::mt19937 random(7);
  const std::string data = plantedData(30000, random);
  auto buffer = withSpareByte(data);
  const auto expected = plainHits(data);
  struct Case {
    const char* what;
    SearchLimits limits;
    bool complete;
  };
  for (const Case& c : {Case{"one thread", SearchLimits{1, 1 << 20, 1000}, true},
                        Case{"more hits than kept", SearchLimits{3, 100, 3}, false},
                        Case{"all kept", SearchLimits{3, 100, 1000}, true}}) {
    SCOPED_TRACE(c.what);
    const HitsAhead ahead = searchAll(table, buffer.get(), data.size(), c.limits);
    for (size_t r = 0; r < kRowCount; ++r) EXPECT_EQ(ahead[r].complete, c.complete) << table[r].search;
    EXPECT_EQ(reported(table, ahead, data), expected);
  }
}

// A read that fails half-way ends the search with its message; no thread is left waiting.
TEST(ReadAndSearchTest, EndsWithTheFirstReadError) {
  const ReplacementTable table = makeReplacementTable();
  const std::string data(100000, 'x');
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[data.size() + 1]);
  HitsAhead ahead;
  std::string error;
  EXPECT_FALSE(readAndSearch(
      table, buffer.get(), data.size(),
      [&](uint8_t* dest, size_t offset, size_t length, std::string* e) {
        if (offset >= 50000) {
          *e = "cannot read at " + std::to_string(offset);
          return false;
        }
        std::copy_n(data.data() + offset, length, dest);
        return true;
      },
      SearchLimits{4, 1000, 10}, &ahead, &error));
  EXPECT_EQ(error.rfind("cannot read at ", 0), 0u) << error;
}

// What the file holds before each write: the bytes read with the replacements written
// so far, for hits overlapping those of other rows and of their own.
TEST(ExpectedBytesTest, FollowsTheReplacementsWrittenBefore) {
  const ReplacementTable table = makeReplacementTable();
  std::mt19937 random(9);
  std::vector<std::string> inputs = {"_wfopen_strncpy_strncpy_s", "strncpy_strncpy_strncpy_s", "strtok_strtok_s"};
  for (int k = 0; k < 20; ++k) inputs.push_back(plantedData(500 + random() % 2000, random));
  for (const std::string& data : inputs) {
    auto buffer = withSpareByte(data);
    std::string file = data;
    size_t overlapping = 0;
    forEachHit(table, buffer.get(), data.size(), [&](const ReplacementRow& row, size_t offset) {
      const size_t m = row.searchLength();
      uint8_t expected[kFieldSize];
      expectedBytes(table, buffer.get(), data.size(), static_cast<size_t>(&row - table.data()), offset, expected);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(expected), m), file.substr(offset, m)) << "offset " << offset;
      if (file.compare(offset, m, row.search) != 0) ++overlapping;
      file.replace(offset, m, reinterpret_cast<const char*>(row.replacementBytes()), m);
      return true;
    });
    if (data.size() < 100) {
      EXPECT_GT(overlapping, 0u) << data;
    }
  }
}

}  // namespace
}  // namespace lm::apipatch
