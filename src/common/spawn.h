// Starting another program, detached from the caller.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace lm {

// Starts the program file at path with the arguments args (argv[1] on), in workDir
// (empty: the caller's folder). The program gets the caller's environment, descriptors
// 0 to 2 only, default signal handling, no blocked signal and a session of its own (it
// outlives the caller's terminal and process group). It is not a child of the caller: a
// short-lived intermediate process starts it, so nothing is left to reap.
// There is no shell fallback: a file that is not a program (a text without "#!") fails
// with ENOEXEC. Returns 0 when the program was started, else the errno of the failure.
// Stdio::Null gives it "/dev/null" as descriptors 0 to 2 instead of the caller's (for a
// program started for another user, which must not read or write the caller's terminal).
enum class Stdio { Inherit, Null };
int startProgram(const std::string& path, const std::vector<std::string>& args, const std::string& workDir = {},
                 Stdio stdio = Stdio::Inherit);

// Starts the program file at path as a child of the caller (same session), with the
// caller's environment, descriptors 0 to 2, `channel` as descriptor 3 (when not negative)
// and no other, default signal handling and no blocked signal. The caller reaps it.
// Returns 0 and sets pid when the program was started, else the errno of the failure.
int startChild(const std::string& path, const std::vector<std::string>& args, int channel, pid_t& pid);

}  // namespace lm
