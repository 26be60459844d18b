// Splits one fuzz input into the arguments of a call. Works the same under libFuzzer and
// the replay driver, so corpus files mean the same to both.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lm::fuzz {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), data ? size : 0) {}

  // One byte, 0 when the input is used up.
  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  // A piece whose length is given by the next byte (capped by what is left).
  std::string_view piece() {
    std::size_t n = std::min<std::size_t>(byte(), rest_.size());
    std::string_view p = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return p;
  }
  // Up to the next line feed (not included), or everything left.
  std::string_view line() {
    std::size_t end = rest_.find('\n');
    std::string_view p = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    return p;
  }
  std::string_view rest() {
    std::string_view p = rest_;
    rest_ = {};
    return p;
  }
  bool empty() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

}  // namespace lm::fuzz

// A property a target checks; a failure is a finding (abort, so libFuzzer and the
// replay test both report it).
#define LM_FUZZ_CHECK(cond)                                                            \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      __builtin_printf("fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      __builtin_abort();                                                               \
    }                                                                                  \
  } while (0)
