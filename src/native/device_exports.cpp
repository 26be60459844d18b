// Exports of the serial scales, the pole display, the printers and the label-scale
// downloads. Each one checks its arguments and hands off to its module.
#include <cstdint>
#include <string>

#include "native/native_internal.h"
#include "native/plu_download.h"
#include "native/printers.h"
#include "native/serial_scales.h"

namespace {

// Gives null arguments an empty text, because building a std::string from a null pointer is
// undefined.
std::string textOrEmpty(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace

namespace nd = lm::native;

// The caller owns buffer and must pass its real size; the cast only changes the element type, and
// an exception in the reader answers false.
LM_NATIVE_EXPORT bool scaleDaHua(const char* port, int baudRate, char* buffer, int bufferSize) {
  return nd::guarded(false, [&] {
    return nd::readWeightDaHua(textOrEmpty(port), baudRate, reinterpret_cast<std::uint8_t*>(buffer), bufferSize);
  });
}

LM_NATIVE_EXPORT int djGetWeight(const char* port, int baudRate, char* buffer, int bufferSize) {
  return nd::guarded(0, [&] {
    return nd::readWeightHandshake(textOrEmpty(port), baudRate, reinterpret_cast<std::uint8_t*>(buffer), bufferSize);
  });
}

LM_NATIVE_EXPORT bool scaleClear() { return true; }

// Whether the command reached the display's port (false: no port opened, or the write failed).
LM_NATIVE_EXPORT bool customerScreen(const char* port, int baudRate, int type, const char* text) {
  return nd::guarded(false, [&] { return nd::poleDisplay().show(textOrEmpty(port), baudRate, type, textOrEmpty(text)); });
}

// Queue names, each followed by CR LF; null when the server cannot be asked. Free with freeStr.
LM_NATIVE_EXPORT char* enumPrinterNames() {
  // guarded takes its result type from the failure value, so the cast is needed: a bare nullptr
  // would make that type std::nullptr_t.
  return nd::guarded(static_cast<char*>(nullptr), [&]() -> char* {
    auto names = nd::printerQueueNames();
    if (!names) return nullptr;
    return nd::allocString(nd::joinPrinterNames(*names));
  });
}

LM_NATIVE_EXPORT bool rawPrint(const char* printer, const char* bytes, int count) {
  return nd::guarded(false, [&] {
    // A count of 0 passes here, while printerPrint refuses it. A negative count has to stop before
    // the cast, where -1 would turn into the largest std::size_t.
    if (!printer || count < 0) return false;
    return nd::printRawJob(printer, bytes, static_cast<std::size_t>(count));
  });
}

LM_NATIVE_EXPORT bool printerPrint(const char* printer, const char* bytes, int count, int paperWidthMm) {
  return nd::guarded(false, [&] {
    if (!printer || count <= 0) return false;
    return nd::printImageJob(printer, bytes, static_cast<std::size_t>(count), paperWidthMm);
  });
}

LM_NATIVE_EXPORT bool initPluSetting(const char* ip, const char* type) {
  // The failure value is true so that an exception gives the same answer as nd::initPluSetting
  // itself.
  return nd::guarded(true, [&] { return nd::initPluSetting(textOrEmpty(ip), textOrEmpty(type)); });
}

LM_NATIVE_EXPORT bool savePluInfo(const char* utf8) {
  // The null test comes first because the text is turned into a std::string_view, which measures
  // its length by reading from the pointer.
  return nd::guarded(false, [&] { return utf8 != nullptr && nd::savePluInfo(utf8); });
}

LM_NATIVE_EXPORT bool sendPluToScale() {
  return nd::guarded(false, [&] { return nd::sendPluToScale(); });
}

LM_NATIVE_EXPORT bool djAclasInit(const char* ip) {
  return nd::guarded(false, [&] { return ip != nullptr && nd::aclasInit(ip); });
}

LM_NATIVE_EXPORT int djSendPluToScale() {
  // An exception answers -1, the same value aclasSendPlu gives when no set-up has been done.
  return nd::guarded(-1, [&] { return nd::aclasSendPlu(); });
}

LM_NATIVE_EXPORT void djClose() {
  // guarded needs a result to pass on, so the lambda answers a 0 that this void export drops.
  nd::guarded(0, [&] {
    nd::aclasClose();
    return 0;
  });
}

LM_NATIVE_EXPORT bool tldSendPluToScale(const char* taskId, const char* taskFileName) {
  return nd::guarded(false, [&] {
    // A null or refused taskFileName becomes an empty path, which mtSendPlu turns down before it
    // loads its library.
    return taskId != nullptr && nd::mtSendPlu(taskId, nd::confinedFile(taskFileName));
  });
}

LM_NATIVE_EXPORT bool saveFile(const char* content, const char* fileName, bool append) {
  return nd::guarded(false, [&] {
    // No separate name check is needed: confinedFile answers an empty path for a refused name, and
    // writeTextFile returns false for that.
    return content != nullptr && nd::writeTextFile(nd::confinedFile(fileName), content, append);
  });
}
