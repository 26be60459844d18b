// Stand-in for the MT label-scale library (not included). It reads and checks the task
// file and writes the outcome to the result file as the vendor's library does, but it
// cannot run a task on a scale, so it always answers false; the result file says why:
// a missing task id, a missing or empty task file, or that no scale was contacted.
#include <string>

#include "native/scales/scale_vendor_api.h"
#include "native/scales/standin_files.h"

namespace {

std::string xmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int ExecuteTaskInFile(const char* taskId, const char* taskFile,
                                                                        const char* resultFile, int /*wait*/) {
  const std::string id = taskId ? taskId : "";
  std::string task;
  std::string message;
  if (id.empty()) message = "no task id";
  else if (!taskFile || !lm::standin::readFile(taskFile, &task)) message = "task file missing";
  else if (task.empty()) message = "task file empty";
  else message = "no scale contacted: the vendor's library is not included";
  if (resultFile) {
    lm::standin::writeFile(resultFile, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<TaskResult><TaskId>" +
                                           xmlEscaped(id) + "</TaskId><Result>failed</Result><Message>" +
                                           xmlEscaped(message) + "</Message></TaskResult>\r\n");
  }
  return 0;
}
