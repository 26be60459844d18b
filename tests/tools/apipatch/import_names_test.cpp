// The quick search against a plain search; the rows searched ahead, in threads while
// the data arrives, against the same; the order and stop of the report.
#include <gtest/gtest.h>

#include <algorithm>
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
// the borders of the chunks, and overlapping the name of another row.
std::string plantedData(size_t size, std::mt19937& random) {
  const ReplacementTable table = makeReplacementTable();
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random());
  auto plant = [&](size_t at, const std::string& name) {
    if (at + name.size() <= data.size()) data.replace(at, name.size(), name);
  };
  for (int k = 0; k < 200; ++k) plant(random() % size, table[random() % kRowCount].search);
  plant(0, table[8].search);
  plant(size - 9, table[1].search);
  plant(size / 2, "_wfopen_strncpy_s");  // two rows' names sharing a byte
  return data;
}

std::vector<size_t> rowHits(const std::string& data, const ReplacementRow& row) { return plainSearch(data, row.search); }

TEST(RowSearchAheadTest, FindsWhatAPlainSearchFindsWhileTheDataArrives) {
  const ReplacementTable table = makeReplacementTable();
  std::mt19937 random(6);
  for (int round = 0; round < 20; ++round) {
    const std::string data = plantedData(20000 + random() % 50000, random);
    auto buffer = withSpareByte(data);
    // Stripes from one byte to more than the data: names across stripe borders too.
    const size_t stripe = round < 5 ? 1 + round : 1 + random() % 30000;
    RowSearchAhead ahead(table, buffer.get(), data.size(), SearchLimits{0, 1000, stripe});
    // Published in uneven chunks, as reads return them.
    for (size_t done = 0; done < data.size();) {
      done = std::min(data.size(), done + 1 + random() % 5000);
      ahead.publish(done);
    }
    ahead.publish(data.size() + 1);
    const HitsAhead hits = ahead.finish();
    for (size_t r = 0; r < kRowCount; ++r) {
      ASSERT_TRUE(hits[r].complete) << table[r].search;
      ASSERT_EQ(hits[r].offsets, rowHits(data, table[r])) << table[r].search;
    }
  }
}

TEST(RowSearchAheadTest, LeavesRowsToTheReportWhenTooSmallOrTooManyHits) {
  const ReplacementTable table = makeReplacementTable();
  std::mt19937 random(7);
  const std::string data = plantedData(30000, random);
  auto buffer = withSpareByte(data);
  struct Case {
    const char* what;
    SearchLimits limits;
  };
  for (const Case& c : {Case{"below the size for threads", SearchLimits{data.size() + 1, 1000, 100}},
                        Case{"more hits than kept", SearchLimits{0, 3, 100}},
                        Case{"all kept", SearchLimits{0, 1000, 100}}}) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<size_t, size_t>> reported, expected;
    for (size_t r = 0; r < kRowCount; ++r) {
      for (size_t at : rowHits(data, table[r])) expected.emplace_back(r, at);
    }
    EXPECT_TRUE(forEachHit(
        table, buffer.get(), data.size(),
        [&](const ReplacementRow& row, size_t offset) {
          reported.emplace_back(static_cast<size_t>(&row - table.data()), offset);
          return true;
        },
        c.limits));
    EXPECT_EQ(reported, expected);
  }
}

TEST(RowSearchAheadTest, EndsWhenTheDataNeverCompletes) {
  const ReplacementTable table = makeReplacementTable();
  std::string data(100000, 'x');
  auto buffer = withSpareByte(data);
  RowSearchAhead ahead(table, buffer.get(), data.size(), SearchLimits{0, 10, 1000});
  ahead.publish(5000);
  // Destroyed with the read failed half-way: the threads end, nothing hangs.
}

}  // namespace
}  // namespace lm::apipatch
