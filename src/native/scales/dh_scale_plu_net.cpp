// Stand-in for the DaHua label-scale library (not included). It does the part of the
// download that needs no scale: it reads and checks the three settings files and the PLU
// file they name, with the vendor's result codes for each fault. It cannot send to a
// scale, so a download that passes every check ends with -6 (communication failed) and
// the reason in "Return.txt" of the program folder, as the vendor's library reports it.
#include <string>

#include "native/scales/scale_vendor_api.h"
#include "native/scales/standin_files.h"

namespace {

// "key\tvalue" with optional trailing line end and blanks.
bool readSetting(const std::string& path, std::string* key, std::string* value) {
  std::string text;
  if (!lm::standin::readFile(path, &text)) return false;
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  const auto tab = text.find('\t');
  if (tab == std::string::npos) return false;
  *key = text.substr(0, tab);
  *value = text.substr(tab + 1);
  return !key->empty() && !value->empty();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int dhSendPluDefault(void) {
  const std::string folder = lm::standin::ownFolder();
  std::string ip, type, key, version, pluPath;
  if (!readSetting(folder + "dhip.ini", &ip, &type) || !lm::standin::isDottedIPv4(ip)) return -1;
  if (!readSetting(folder + "dhpluversion.ini", &key, &version) || key != "PLU_VERSION") return -2;
  if (!readSetting(folder + "dhplupathname.ini", &key, &pluPath) || key != "_PLU_PATH_") return -3;
  std::string plu;
  if (!lm::standin::readFile(pluPath, &plu)) return -4;
  if (plu.find_first_not_of(" \t\r\n") == std::string::npos) return -5;
  lm::standin::writeFile(folder + "Return.txt",
                         "scale " + ip + ": not sent, the vendor's communication library is not included (PLU file " +
                             pluPath + ", " + std::to_string(plu.size()) + " bytes, version " + version + ")\r\n");
  return -6;
}
