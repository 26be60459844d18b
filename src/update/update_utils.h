// Small services of the updater: version comparison, file digests, folders, text
// replacement and the diagnostics line. Texts are UTF-8 byte strings.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace lm::update {

// Splits "a.b.c.d" into at most four numbers (each read like strtol in base 10 and
// clamped to 32 bits; a part without digits is 0). Parts after the fourth are ignored.
void splitVersion(const std::string& version, std::array<int32_t, 4>& parts);

// 1 when online is newer than local, -1 when older, 0 when equal. Logs both.
int compareVersion(const std::string& online, const std::string& local);

// Equal after mapping ASCII A-Z to a-z (no locale).
bool equalsIgnoreCase(const std::string& a, const std::string& b);

// 32 lower-case hex digits of the MD5 of a regular file's bytes; empty when the path
// is not a readable regular file (a symbolic link is not followed).
std::string fileMd5Hex(const std::string& path);
// The same for the file name in the folder open as dirFd (or AT_FDCWD).
std::string fileMd5HexAt(int dirFd, const std::string& name);

// Creates the folder and every missing parent ("/" separated; a trailing "/" is
// allowed). True when the folder exists afterwards. A relative path without any
// separator is taken relative to the current folder.
bool createFolders(const std::string& path);

// Replaces every occurrence of what (not empty) by with, left to right, resuming
// behind each replacement. Returns text.
std::string& replaceAll(std::string& text, const std::string& what, const std::string& with);

// Turns every "\" into "/" and collapses runs of "/" into one.
std::string normalizeSeparators(std::string path);

// True when text ends with the four characters backslash, 'r', backslash, 'n'.
bool endsWithEscapedNewline(const std::string& text);

// Reads the whole regular file at path into out (never through a link at path); false
// when it cannot be read or holds more than maxBytes.
bool readFileBounded(const std::string& path, std::string& out, size_t maxBytes);

// Writes content as the whole file at path with mode 0644 (lm::replaceFile: a new file
// beside it, flushed and renamed over path, never following a link at path). False when
// any step fails; path is then unchanged, unless the folder's flush failed (notFlushed
// set, as for a failed flush of the file).
bool writeFileReplacing(const std::string& path, const std::string& content, bool* notFlushed = nullptr);

// A flush (fsync) that failed: the disk refused a write, so the data it should have kept
// may be lost, and a later flush that succeeds proves nothing about it. Logs
// "cannot flush <path>" and is remembered for the exit status.
void reportFlushFailure(const std::string& path);
// True once a flush failed in this process.
bool flushFailed();
// Something the run had to do failed (a flush, the record of the release): the exit
// status is 1.
void markRunFailed();
bool runFailed();

// v clamped to [0, INT32_MAX] and cut to an integer (progress values and ranges).
int clampToProgress(double v);

// Test seam, read here and nowhere else: the environment setting LM_UPDATE_STOP_AT
// names a step ("step" or "step#n" for the n-th time the step is reached, counted from
// 1). At that step the process stops itself with SIGSTOP, so a test can kill it there;
// "step~ms" instead pauses the calling thread for ms milliseconds. Without the setting
// this does nothing. The setting is read once, by readStopSetting or the first stopPoint
// (a root run reads it before it reduces its environment).
void stopPoint(const char* step);
void readStopSetting();

// printf-style diagnostics line (bounded to 100000 bytes); a trailing CR LF of the
// message is dropped, since the channel ends every line itself.
void debugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Number read as the C library reads it in base 10, clamped to the int32 range.
int32_t toInt32(const char* text);

}  // namespace lm::update
