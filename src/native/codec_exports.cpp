// Request-data codec exports.
#include "common/codec.h"
#include "native_internal.h"

using namespace lm::native;

LM_NATIVE_EXPORT char* encodeData(const char* data, const char* key) {
  return guarded<char*>(nullptr, [&] { return allocString(lm::encodeWithKey(data ? data : "", key ? key : "")); });
}

// Unlike encodeData, a failure here ends in an empty text; null comes back only when even that
// one-byte copy cannot be allocated.
LM_NATIVE_EXPORT char* decodeData(const char* text, const char* key) {
  char* out = guarded<char*>(nullptr, [&] {
    return allocString(lm::decodeWithKey(text ? text : "", key ? key : ""));
  });
  return out ? out : allocString("");
}
