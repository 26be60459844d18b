// PLU downloads to label scales: the files the vendors' libraries read, and the calls
// into those libraries (DaHua linked; Aclas and MT loaded from the program folder).
// The library's own files sit in the program folder; paths named by the page arrive
// already confined (an empty path stands for a refused name).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace lm::native {

// Text-mode form of content: each LF stored as CR LF.
std::string textModeBytes(std::string_view content);

// Writes content in text mode to path: replaced whole by a new file renamed over it
// (mode and owner kept, execute and set-id bits cleared), or appended when append is
// set (execute and set-id bits cleared too); the file is created when missing, never
// executable. False for an empty path, a failed write, or a file the suite reads itself
// or code (suite::refusesPageWrite), which stays as it was.
bool writeTextFile(const std::string& path, std::string_view content, bool append);

// One settings line "key\tvalue", no line end, in the program folder's fileName.
bool writeKeyValueFile(const std::string& key, const std::string& value, const std::string& fileName);

// "dhip.ini", "dhpluversion.ini", "dhplupathname.ini"; always true.
bool initPluSetting(const std::string& ip, const std::string& type);
// "weightGoods.PLU" from UTF-8 text, stored in GBK.
bool savePluInfo(std::string_view utf8);

// DaHua result message for the result's magnitude (a defined text above 6).
std::string dahuaResultMessage(int result);
// Runs the DaHua download; writes the result's message to diagnostics; true on 0.
bool sendPluToScale();

// Dotted address to a number: four dot-separated parts, each its leading decimal digits
// (none: 0), summed as a x 2^24 + b x 2^16 + c x 2^8 + d modulo 2^32, so a part above
// 255 carries into the one before. Missing parts count 0; parts after the fourth are ignored.
std::uint32_t parseIPv4(std::string_view text);

// The Aclas library: loaded on the first init, unloaded by close.
bool aclasInit(const std::string& address);
// The library's result, or -1 before a successful set-up or without the function.
int aclasSendPlu();
void aclasClose();

// The MT task in the file taskPath; the library writes "TaskResult.xml". The library is
// loaded on first use and kept; a missing library is tried again on each call.
bool mtSendPlu(const std::string& taskId, const std::string& taskPath);

}  // namespace lm::native
