// The back office's per-program values.
#pragma once
#include <string>

#include "shell/program_profile.h"

namespace lm::desk {

// Start address without the switch "url": "https://<host>/", "" for an empty host.
std::string startUrlForHost(const std::string& host);

// The web service's host: setting.ini [Desk] Host in the program folder, default the
// build's kDefaultHost.
std::string webServiceHost();

// Page shown when no web service is configured.
std::string noWebServiceHtml();

lm::shell::ProgramProfile deskProfile();

}  // namespace lm::desk
