// The harness: a temporary program folder holding a copy of the installed
// libnative.so, loaded with dlopen; exports are looked up by name.
#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace harness {

// The temporary program folder, with a trailing "/".
const std::string& folder();
void* library();

// The export name as a function pointer of type F (fails the test when missing).
template <class F>
F fn(const char* name) {
  void* p = dlsym(library(), name);
  EXPECT_NE(p, nullptr) << name;
  return reinterpret_cast<F>(p);
}

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);
bool exists(const std::string& path);
// Runs a shell command; returns its exit status.
int run(const std::string& command);
// Makes a new empty folder below /tmp and returns it with a trailing "/".
std::string tempFolder(const char* stem);
// Waits up to ms for the file to exist.
bool waitForFile(const std::string& path, int ms);

// Frees a result of the library through freeStr and returns it as text ("<null>" for null).
std::string take(char* text);

}  // namespace harness
