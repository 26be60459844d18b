// Update window model: a release from a manifest text (or, when that does not read, from
// raw pieces), then a stream of keys, clicks, timers, results and close requests. The
// labels stay bounded, the progress in range, and the commands are the window's own.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "update/update_manager.h"
#include "update/update_window_model.h"


extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using lm::update::UpdateWindowModel;
  lm::fuzz::Input in(data, size);
  const std::string events(in.piece());
  const std::string local(in.piece());
  const std::string text(in.rest());
  lm::update::UpdateInfo release;
  if (!lm::update::parseManifestText(release, text)) {
    release.type = static_cast<int32_t>(text.size() % 4);
    release.version = local + ".1";
    release.updateReassons = text;
    release.totalSize = static_cast<double>(text.size()) * 1e9;
  }
  std::vector<int32_t> pushed;
  UpdateWindowModel model(release, local, [&pushed](int32_t c) { pushed.push_back(c); });
  std::tm now{};
  model.initWindow(now);
  // Cut at 259 UTF-16 units: at most four bytes each, whatever the bytes are.
  LM_FUZZ_CHECK(model.versionText().size() <= 259 * 4);
  for (const auto& line : model.notes()) LM_FUZZ_CHECK(line.text.size() >= 2 && line.text.compare(line.text.size() - 2, 2, "\r\n") == 0);
  for (unsigned char e : events) {
    switch (e % 8) {
      case 0: model.keyDown(UpdateWindowModel::kKeyReturn); break;
      case 1: model.keyDown(UpdateWindowModel::kKeyEscape); break;
      case 2: model.click(e & 8 ? "startbtn" : "nextbtn"); break;
      case 3: model.progressTick(static_cast<double>(e) * 1e10 - 1e12); break;
      case 4: model.resultTick(); break;
      case 5: model.postResult(e >> 4); break;
      case 6: model.closeRequest(); break;
      default: model.keyDown(e); break;
    }
    LM_FUZZ_CHECK(model.progressValue() >= 0 && model.progressMax() >= 0);
  }
  int starts = 0;
  for (int32_t c : pushed) {
    LM_FUZZ_CHECK(c == lm::update::kStartUpdate || c == lm::update::kRunMain || c == lm::update::kQuit);
    starts += c == lm::update::kStartUpdate;
  }
  LM_FUZZ_CHECK(starts <= 1);
  return 0;
}
