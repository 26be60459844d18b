// Version check: asks the web service for the manifest of this till's release and
// stores it as "update_new.xml".
#pragma once
#include <string>

namespace lm::update {

// Text escaped as the content of a JSON string (RFC 8259).
std::string jsonEscape(const std::string& text);
// {"token":"..","pos_version":"..","pos_id":<posid as stored>}
std::string versionRequestText(const std::string& token, const std::string& version, const std::string& posId);

// Base address + "server/shop/web/pos/v1/version/index".
std::string versionAddress(const std::string& base);

// Posts the request to versionAddr, fetches the manifest whose address is the answer
// and stores it as "update_new.xml". localVersion is the installed release's version.
bool requestUpdateXml(const std::string& versionAddr, const std::string& localVersion);

}  // namespace lm::update
