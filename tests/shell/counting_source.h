// A script value source that counts what a handler reads from it.
#pragma once
#include <cstddef>
#include <string>

#include "shell/script_value.h"

namespace lm::test {

class CountingSource : public lm::shell::ScriptValue::Source {
 public:
  explicit CountingSource(double length) : length_(length) {}
  std::string text() const override { ++textReads; return "A\xEF\xBF\xBD" "B"; }
  double length() const override { return length_; }
  void readBytes(std::size_t count, unsigned char* out) const override {
    elementReads += count;
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(i + 1);
  }
  mutable std::size_t textReads = 0, elementReads = 0;

 private:
  double length_;
};

}  // namespace lm::test
