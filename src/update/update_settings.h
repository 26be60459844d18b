// The updater's settings in "setting.ini" of the program folder.
//
// [LocalInfo] is shared with the device library: the updater reads "token", "posid"
// and "env" and writes "version" and "updateDate" (the record of an applied update).
// [Update] holds the updater's own settings, each with a default fixed when the
// program is built (CMake cache variables of the same purpose):
//   BaseUrl     base address of the web service, ending with "/" (LM_UPDATE_BASE_URL)
//   RequestKey  key of the version request's codec text (LM_UPDATE_REQUEST_KEY)
//   CaFile      PEM file of the certificate authorities trusted for HTTPS; empty uses
//               the system's store (LM_UPDATE_CA_FILE)
//   StallSeconds a download that receives nothing for this long is given up
//               (default 60, at most a year; downloads have no overall time limit)
//   RenameWaitMs pause between two tries of a file rename in the swap (default 1000,
//               at most a day)
//   LockWaitMs  how long an updater waits for another one that works on the same
//               program folder before it gives up (default 30000, at most a day)
#pragma once
#include <string>

namespace lm::update {

// Path of "setting.ini" in the program folder.
std::string settingsPath();

// Value of key in [LocalInfo], empty when absent; cut at 999 bytes.
std::string readSetting(const std::string& key);
// Writes key=value into [LocalInfo]; true when stored. A setting.ini that is a symbolic
// link is never written; a refused or failed write is logged. A failed flush of the write
// is reported (reportFlushFailure) and sets *notFlushed to true (else it is left as is).
bool writeSetting(const std::string& key, const std::string& value, bool* notFlushed = nullptr);
// Writes "version" and then, only when that worked, "updateDate" (local "%Y-%m-%d").
// *notFlushed is cleared first, then set as by writeSetting. A write that fails marks
// the run failed (markRunFailed).
bool saveUpdateRecord(const std::string& version, bool* notFlushed = nullptr);
// When [LocalInfo] "version" does not name the installed release (a record write that
// failed), saveUpdateRecord writes it again.
void repairVersionRecord(const std::string& installedVersion);

std::string defaultBaseAddress();
std::string requestKey();
std::string caFile();
long stallSeconds();
long renameWaitMs();
long lockWaitMs();

}  // namespace lm::update
