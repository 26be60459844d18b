#include "import_names.h"

#include <algorithm>

namespace lm::apipatch {
namespace {

ReplacementRow row(const char* search, const char* replacement) {
  ReplacementRow r{};
  std::strncpy(r.search, search, kFieldSize - 1);
  std::strncpy(r.replacement, replacement, kFieldSize - 1);
  return r;
}

}  // namespace

ReplacementTable makeReplacementTable() {
  return {{
      row("_wfopen_s", "_wfopen"),
      row("strncpy_s", "strncpy"),
      row("swscanf_s", "swscanf"),
      row("strtok_s", "strtok"),
      row("GetNumaNodeProcessorMaskEx", "GetNumaNodeProcessorMask"),
      row("InitializeConditionVariable", "InitializeCriticalSection"),
      row("SetThreadGroupAffinity", "SetThreadAffinityMask"),
      row("SleepConditionVariableCS", "LeaveCriticalSection"),
      row("WakeAllConditionVariable", "EnterCriticalSection"),
  }};
}

QuickSearch::QuickSearch(const uint8_t* name, size_t length) : name_(name), length_(length) {
  shift_.fill(static_cast<uint32_t>(length + 1));
  for (size_t j = 0; j < length; ++j) shift_[name[j]] = static_cast<uint32_t>(length - j);
}

RowSearchAhead::RowSearchAhead(const ReplacementTable& table, const uint8_t* data, size_t n,
                               const SearchLimits& limits)
    : table_(table), data_(data), n_(n), limits_(limits) {
  if (n < limits.minConcurrentBytes) return;
  // A row whose thread cannot be started is left to the report.
  for (size_t r = 0; r < kRowCount; ++r) {
    try {
      threads_[r] = std::thread(&RowSearchAhead::searchRow, this, r);
    } catch (...) {
      break;
    }
  }
}

RowSearchAhead::~RowSearchAhead() { stop(); }

void RowSearchAhead::publish(size_t readable) {
  {
    std::lock_guard<std::mutex> g(lock_);
    readable_ = readable;
  }
  published_.notify_all();
}

HitsAhead RowSearchAhead::finish() {
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  return std::move(hits_);
}

void RowSearchAhead::stop() {
  {
    std::lock_guard<std::mutex> g(lock_);
    abandoned_ = true;
  }
  published_.notify_all();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void RowSearchAhead::searchRow(size_t r) noexcept {
  RowHits& hits = hits_[r];
  constexpr size_t kLanes = 4;
  const size_t stripe = std::max<size_t>(limits_.stripeBytes, 1);
  try {
    const QuickSearch search(table_[r]);
    const size_t m = search.length();
    struct Lane {
      size_t at, end;  // window position; end of the window positions of its stripe
    };
    std::array<Lane, kLanes> lanes;
    for (size_t k = 0; k < kLanes; ++k) lanes[k] = {k * stripe, (k + 1) * stripe};
    bool stopped = m == 0;
    size_t searched = 0;  // bytes this search has seen published
    while (!stopped) {
      {
        std::unique_lock<std::mutex> g(lock_);
        published_.wait(g, [&] { return abandoned_ || readable_ > searched; });
        if (abandoned_) break;
        searched = readable_;
      }
      for (bool moved = true; moved && !stopped;) {
        moved = false;
        for (Lane& lane : lanes) {
          if (lane.at >= lane.end) {  // on to the lane's next stripe
            const size_t start = lane.end + (kLanes - 1) * stripe;
            lane = {start, start + stripe};
          }
          const size_t i = lane.at;
          if (i + m >= searched) continue;
          moved = true;
          if (search.matchesAt(data_, i)) {
            if (hits.offsets.size() >= limits_.maxKeptHits) {
              stopped = true;
              break;
            }
            hits.offsets.push_back(i);
          }
          lane.at = search.next(data_, i);
        }
      }
      if (!stopped && searched == n_ + 1) {
        std::sort(hits.offsets.begin(), hits.offsets.end());
        hits.complete = true;
        break;
      }
    }
  } catch (...) {
    hits.complete = false;
  }
  if (!hits.complete) hits.offsets = {};
}

}  // namespace lm::apipatch
