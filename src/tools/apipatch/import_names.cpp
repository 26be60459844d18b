/*
 * Finds nine fixed names in a file's bytes with several threads and works out what their
 * replacement leaves behind. UnitSearch cuts the data into units that threads claim from a shared
 * counter, read if a reader is given, and scan through NameScanner. The scanner lets a vector
 * kernel pick candidate positions and compares those in full. Names that may cross a unit's end
 * are searched after all threads have joined, and the hits are then sorted into one list per row.
 * A row whose list could not be kept is marked incomplete, which sends the report back to
 * QuickSearch.
 */
#include "import_names.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <thread>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace lm::apipatch {
namespace {

// The zeroed row and the limit of 49 bytes keep a zero at the end of both fields. The zeros behind
// a short replacement matter as well, since they are written over the rest of the search name.
ReplacementRow row(const char* search, const char* replacement) {
  ReplacementRow r{};
  std::strncpy(r.search, search, kFieldSize - 1);
  std::strncpy(r.replacement, replacement, kFieldSize - 1);
  return r;
}

using Probe = NameScanner::Probe;
constexpr size_t kBatch = NameScanner::kBatch;

// Leaves every position to the byte-wise loop of the scan.
size_t scanBytewise(const NameScanner&, const uint8_t*, size_t i, size_t, size_t*, size_t* count) {
  *count = 0;
  // An unchanged position tells the scan that no vector step was made, so it leaves its kernel
  // loop.
  return i;
}

#if defined(__x86_64__)
// The probes of all rows over 16 positions: the first byte, the second and the last
// of each name compared at once; unused probes never match.
size_t scanSse2(const NameScanner& scanner, const uint8_t* data, size_t i, size_t end, size_t* out, size_t* count) {
  const Probe* probes = scanner.probes();
  __m128i first[kRowCount], second[kRowCount], last[kRowCount];
  for (size_t p = 0; p < kRowCount; ++p) {
    first[p] = _mm_set1_epi8(static_cast<char>(probes[p].first));
    second[p] = _mm_set1_epi8(static_cast<char>(probes[p].second));
    last[p] = _mm_set1_epi8(static_cast<char>(probes[p].last));
  }
  size_t c = 0;
  // A step may yield 16 candidates, so it starts only with room for all of them; otherwise the
  // scan empties the batch and calls again from the returned position.
  for (; i + 16 <= end && c + 16 <= kBatch; i += 16) {
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
    __m128i any = _mm_setzero_si128();
    for (size_t p = 0; p < kRowCount; ++p) {
      const __m128i bl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + probes[p].lastOffset));
      any = _mm_or_si128(any, _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(b0, first[p]), _mm_cmpeq_epi8(b1, second[p])),
                                            _mm_cmpeq_epi8(bl, last[p])));
    }
    // Takes the set bits from the lowest up, which keeps candidates ascending: mask 0b101000 gives
    // i + 3, then i + 5.
    for (uint32_t mask = static_cast<uint32_t>(_mm_movemask_epi8(any)); mask; mask &= mask - 1)
      out[c++] = i + static_cast<size_t>(__builtin_ctz(mask));
  }
  *count = c;
  return i;
}

// The bucket lookups over 32 positions: a position is a candidate when some bucket
// has each of its probed bytes (both halves of each).
__attribute__((target("avx2"))) size_t scanAvx2Buckets(const NameScanner& scanner, const uint8_t* data, size_t i,
                                                       size_t end, size_t* out, size_t* count) {
  const NameScanner::BucketTables& tables = scanner.buckets();
  constexpr size_t kBytes = NameScanner::kBucketBytes;
  __m256i low[kBytes], high[kBytes];
  for (size_t k = 0; k < kBytes; ++k) {
    // The shuffle looks up within each 128-bit lane separately, so both lanes need the same
    // 16-entry table.
    low[k] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tables.low[k])));
    high[k] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tables.high[k])));
  }
  const __m256i halves = _mm256_set1_epi8(0x0f);
  size_t c = 0;
  for (; i + 32 <= end && c + 32 <= kBatch; i += 32) {
    __m256i in = _mm256_set1_epi8(-1);
#pragma GCC unroll 8
    for (size_t k = 0; k < kBytes; ++k) {
      const __m256i b =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + NameScanner::kBucketOffsets[k]));
      const __m256i lo = _mm256_shuffle_epi8(low[k], _mm256_and_si256(b, halves));
      // The shift works on 16-bit words and pulls in bits of the neighbouring byte; the mask
      // removes them. Byte 0x57 is looked up as 7 in the low table and 5 in the high one.
      const __m256i hi = _mm256_shuffle_epi8(high[k], _mm256_and_si256(_mm256_srli_epi16(b, 4), halves));
      in = _mm256_and_si256(in, _mm256_and_si256(lo, hi));
    }
    // Marks the positions where no bucket is left; the complement gives the candidates. They may
    // be false ones, as halves of different names in a bucket can combine, and the full comparison
    // drops those.
    const uint32_t none = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(in, _mm256_setzero_si256())));
    for (uint32_t mask = ~none; mask; mask &= mask - 1) out[c++] = i + static_cast<size_t>(__builtin_ctz(mask));
  }
  *count = c;
  return i;
}
#endif

// The search of the units of one file by several threads; each unit's hits are kept
// apart, so that joining them in unit order keeps the offsets ascending.
class UnitSearch {
 public:
  // A unit is at least as long as the longest name, so it is never zero and a full one always has
  // positions to search before its seam. The count rounds up: 600000 bytes in units of 262144 make
  // three, the last with 75712 bytes.
  UnitSearch(const ReplacementTable& table, const uint8_t* data, uint8_t* writable, size_t n, const ReadRange* read,
             const SearchLimits& limits)
      : scanner_(table),
        data_(data),
        writable_(writable),
        n_(n),
        read_(read),
        limits_(limits),
        unit_(std::max(limits.unitBytes, scanner_.longest())),
        units_((n + unit_ - 1) / unit_),
        unitHits_(units_) {}

  bool run(HitsAhead* hits, std::string* error) {
    std::vector<std::thread> helpers;
    // Counts the calling thread and never exceeds the units: a limit of 8 with three units starts
    // two helpers.
    const size_t threads = std::min(std::max<size_t>(limits_.threads, 1), std::max<size_t>(units_, 1));
    for (size_t t = 1; t < threads; ++t) {
      try {
        helpers.emplace_back(&UnitSearch::work, this);
      } catch (...) {
        break;  // the threads there are share the units
      }
    }
    work();
    for (std::thread& t : helpers) t.join();
    if (failed_) {
      *error = error_;
      return false;
    }
    // The spare byte is read by QuickSearch, which looks just behind its window. Data passed in
    // for searching only is left untouched.
    if (writable_) writable_[n_] = 0;
    // The positions near the end of each unit, now that the next unit is there too.
    for (size_t u = 0; u < units_; ++u) {
      const size_t begin = u * unit_, end = std::min(n_, begin + unit_);
      // With a longest name of 27 bytes, the seam of a 262144-byte unit starts at 262118. A
      // 24-byte name at 262130 ends in the next unit, hence the limit n_ here. Appending after the
      // unit's earlier hits keeps the offsets ascending.
      scanner_.scan(data_, seamStart(begin, end), end, n_, [&](size_t r, size_t offset) { keep(u, r, offset); });
    }
    for (size_t r = 0; r < kRowCount; ++r) {
      RowHits& row = (*hits)[r];
      row = {};
      // The count includes hits that were not stored, so a value above the limit means a gap in
      // the list; exactly the limit is still complete.
      if (kept_[r] > limits_.maxKeptHits) continue;
      try {
        row.offsets.reserve(kept_[r]);
        for (const std::vector<uint64_t>& unit : unitHits_) {
          for (uint64_t hit : unit) {
            // Undoes the packing of keep(): 0x2003 is row 3 at offset 0x200. Four bits hold the
            // row, so the table can grow to 16 rows at most.
            if ((hit & 15) == r) row.offsets.push_back(static_cast<size_t>(hit >> 4));
          }
        }
        row.complete = true;
      } catch (...) {
        row = {};
      }
    }
    return true;
  }

 private:
  // Positions from here to the unit's end may hold names that run into the next unit.
  size_t seamStart(size_t begin, size_t end) const { return end - std::min(end - begin, scanner_.longest() - 1); }

  void work() noexcept {
    for (;;) {
      // Each unit number is handed out once, so threads write to separate parts of the buffer and
      // separate hit lists without a lock.
      const size_t u = next_.fetch_add(1);
      if (u >= units_ || failed_) return;
      const size_t begin = u * unit_, end = std::min(n_, begin + unit_);
      if (read_) {
        std::string error;
        bool ok = false;
        try {
          ok = (*read_)(writable_ + begin, begin, end - begin, &error);
        } catch (...) {
          error = "out of memory";
        }
        if (!ok) {
          std::lock_guard<std::mutex> g(errorLock_);
          // Only the first error is kept. Other threads finish the unit they are on, then see
          // failed_ and stop; run() reads the message after joining them.
          if (!failed_) error_ = error;
          failed_ = true;
          return;
        }
      }
      scanner_.scan(data_, begin, seamStart(begin, end), end, [&](size_t r, size_t offset) { keep(u, r, offset); });
    }
  }

  void keep(size_t u, size_t r, size_t offset) noexcept {
    if (kept_[r].fetch_add(1, std::memory_order_relaxed) >= limits_.maxKeptHits) return;
    try {
      unitHits_[u].push_back(static_cast<uint64_t>(offset) << 4 | r);
    } catch (...) {
      // A lost hit makes the row's list useless. This count lies far above the default limit, yet
      // leaves room for further increments without wrapping to a small number.
      kept_[r] = SIZE_MAX / 2;  // left to the report
    }
  }

  const NameScanner scanner_;
  const uint8_t* data_;
  uint8_t* writable_;
  size_t n_;
  const ReadRange* read_;
  SearchLimits limits_;
  // Declaration order matters: the unit size needs scanner_, the unit count needs unit_, and the
  // hit lists need units_.
  size_t unit_, units_;
  std::vector<std::vector<uint64_t>> unitHits_;
  std::array<std::atomic<size_t>, kRowCount> kept_{};
  std::atomic<size_t> next_{0};
  std::atomic<bool> failed_{false};
  std::mutex errorLock_;
  std::string error_;
};

}  // namespace

// Each replacement is shorter than its search name, so the bytes written over a hit include a
// terminating zero; a new row has to keep to that. Row order is also the order of writing, on
// which expectedBytes relies.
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
  // Later positions overwrite earlier ones, leaving the smallest shift for a repeated byte. For
  // "strtok_s", 's' ends at 1 and 't' at 5, while a byte not in the name shifts by 9.
  for (size_t j = 0; j < length; ++j) shift_[name[j]] = static_cast<uint32_t>(length - j);
}

NameScanner::NameScanner(const ReplacementTable& table, Kernel kernel) : kernel_(kernel) {
  // Probes that never match: the same byte would have to be 0 and 1.
  probes_.fill(Probe{0, 0, 1, 0});
  bool bytewise = false;
  for (size_t r = 0; r < kRowCount; ++r) {
    const size_t m = table[r].searchLength();
    names_[r] = table[r].search;
    lengths_[r] = m;
    if (m == 0) continue;
    const auto* name = reinterpret_cast<const uint8_t*>(table[r].search);
    // One bit per row: for 's', rows 1, 2 and 3 give 0x0E. The 16-bit entry is a second reason for
    // the limit of 16 rows.
    rowsByFirstByte_[name[0]] = static_cast<uint16_t>(rowsByFirstByte_[name[0]] | (1u << r));
    maxOffset_ = std::max(maxOffset_, m - 1);
    if (m < 2) bytewise = true;  // no second byte to probe
    else probes_[r] = Probe{name[0], name[1], name[m - 1], static_cast<uint32_t>(m - 1)};
  }
  // Buckets of rows by their first three bytes. A bucket takes any byte at an offset
  // one of its names does not reach.
  std::array<uint32_t, 8> prefixes{};
  std::array<uint8_t, kBucketBytes> anyByte{};  // buckets, by offset
  size_t bucketCount = 0;
  bucketed_ = maxOffset_ >= kBucketOffsets[kBucketBytes - 1];  // the loads stay within the longest name
  for (size_t r = 0; r < kRowCount && bucketed_; ++r) {
    if (lengths_[r] == 0) continue;
    const auto* name = reinterpret_cast<const uint8_t*>(names_[r]);
    if (lengths_[r] < 3) {
      bucketed_ = false;
      break;
    }
    const uint32_t prefix = name[0] | name[1] << 8 | name[2] << 16;
    size_t b = 0;
    while (b < bucketCount && prefixes[b] != prefix) ++b;
    if (b == bucketCount) {
      // The present names have exactly eight different prefixes, with strncpy_s and strtok_s
      // sharing one. A row with a ninth would switch the bucket search off and leave the work to
      // the SSE2 kernel.
      if (bucketCount == prefixes.size()) {
        bucketed_ = false;
        break;
      }
      prefixes[bucketCount++] = prefix;
    }
    for (size_t k = 0; k < kBucketBytes; ++k) {
      // A nine-byte name has no byte at offset 11. Its bucket must accept whatever stands there,
      // or the name would be missed.
      if (kBucketOffsets[k] >= lengths_[r]) {
        anyByte[k] = static_cast<uint8_t>(anyByte[k] | 1u << b);
        continue;
      }
      const uint8_t byte = name[kBucketOffsets[k]];
      buckets_.low[k][byte & 15] = static_cast<uint8_t>(buckets_.low[k][byte & 15] | 1u << b);
      buckets_.high[k][byte >> 4] = static_cast<uint8_t>(buckets_.high[k][byte >> 4] | 1u << b);
    }
  }
  for (size_t k = 0; k < kBucketBytes; ++k) {
    for (size_t half = 0; half < 16; ++half) {
      buckets_.low[k][half] = static_cast<uint8_t>(buckets_.low[k][half] | anyByte[k]);
      buckets_.high[k][half] = static_cast<uint8_t>(buckets_.high[k][half] | anyByte[k]);
    }
  }
  if (bytewise) {
    kernel_ = scanBytewise;
    return;
  }
#if defined(__x86_64__)
  // A kernel given by the caller stays, except the bucket one when the names do not fit its
  // tables.
  if (!kernel_ || (kernel_ == scanAvx2Buckets && !bucketed_))
    kernel_ = bucketed_ && __builtin_cpu_supports("avx2") ? scanAvx2Buckets : scanSse2;
#else
  if (!kernel_) kernel_ = scanBytewise;
#endif
}

std::vector<std::pair<const char*, NameScanner::Kernel>> NameScanner::kernels() {
  std::vector<std::pair<const char*, Kernel>> all = {{"bytewise", scanBytewise}};
#if defined(__x86_64__)
  // Needs no processor test, as SSE2 is part of x86-64.
  all.emplace_back("sse2", scanSse2);
  if (__builtin_cpu_supports("avx2")) all.emplace_back("avx2 buckets", scanAvx2Buckets);
#endif
  return all;
}

bool readAndSearch(const ReplacementTable& table, uint8_t* buffer, size_t n, const ReadRange& read,
                   const SearchLimits& limits, HitsAhead* hits, std::string* error) {
  return UnitSearch(table, buffer, buffer, n, &read, limits).run(hits, error);
}

HitsAhead searchAll(const ReplacementTable& table, const uint8_t* data, size_t n, const SearchLimits& limits) {
  HitsAhead hits;
  std::string error;
  // Without a reader nothing can set the failure flag, so the result and the message are not
  // looked at.
  UnitSearch(table, data, nullptr, n, nullptr, limits).run(&hits, &error);
  return hits;
}

void expectedBytes(const ReplacementTable& table, const uint8_t* data, size_t n, size_t row, size_t offset,
                   uint8_t* out) {
  const size_t m = table[row].searchLength();
  std::memcpy(out, data + offset, m);
  // Replacements in the order they were written: rows in table order, offsets ascending.
  for (size_t r = 0; r <= row; ++r) {
    const size_t k = table[r].searchLength();
    if (k == 0) continue;
    // The earliest start at which a name of k bytes still reaches `offset`: for offset 100 and k =
    // 8 that is 93. The clamp keeps the subtraction from wrapping near the start of the data.
    const size_t from = offset + 1 > k ? offset + 1 - k : 0;
    // Earlier rows count up to the end of this name, the row itself only before `offset`, since
    // its later hits are not written yet.
    const size_t to = std::min(r == row ? offset : offset + m, n >= k ? n - k + 1 : 0);
    const auto* name = reinterpret_cast<const uint8_t*>(table[r].search);
    for (size_t p = from; p < to; ++p) {
      // Matches against the bytes as read, not against `out`, because the hits were found there
      // too.
      if (data[p] != name[0] || std::memcmp(data + p, name, k) != 0) continue;
      // Copies only the overlap. In "strncpy_strtok_s", strncpy_s at 0 is written first and its
      // ninth byte becomes zero, so strtok_s at 8 is expected to start with a zero instead of 's'.
      for (size_t q = std::max(p, offset); q < std::min(p + k, offset + m); ++q)
        out[q - offset] = table[r].replacementBytes()[q - p];
    }
  }
}

}  // namespace lm::apipatch
