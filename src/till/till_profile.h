// The cashier's per-program values.
#pragma once
#include "shell/program_profile.h"

namespace lm::till {

lm::shell::ProgramProfile tillProfile();

}  // namespace lm::till
