// Swap journal: any stored text either fails or reads as a journal that is written back
// and read again unchanged.
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "update/file_swap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lm::fuzz::Input in(data, size);
  const std::string text(in.rest());
  lm::update::SwapJournal journal, again;
  if (!lm::update::parseJournalText(text, journal)) return 0;
  LM_FUZZ_CHECK(lm::update::parseJournalText(lm::update::journalText(journal), again));
  LM_FUZZ_CHECK(again.version == journal.version && again.manifestMd5 == journal.manifestMd5);
  LM_FUZZ_CHECK(again.oldVersion == journal.oldVersion && again.oldDate == journal.oldDate);
  LM_FUZZ_CHECK(again.files.size() == journal.files.size());
  for (size_t i = 0; i < journal.files.size(); ++i) {
    LM_FUZZ_CHECK(again.files[i].relative == journal.files[i].relative);
    LM_FUZZ_CHECK(again.files[i].existed == journal.files[i].existed);
  }
  return 0;
}
