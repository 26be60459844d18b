// The customer display's per-program values.
#pragma once
#include "shell/program_profile.h"

namespace lm::display {

lm::shell::ProgramProfile vitrineProfile();

}  // namespace lm::display
