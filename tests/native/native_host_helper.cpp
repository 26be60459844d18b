// Stand-in host program for the harness: "wait" sleeps until killed; "end <name>"
// loads libnative.so from its own folder, calls terminProgram(name) and prints
// "survived" when it is still alive afterwards.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "wait") == 0) {
    for (;;) pause();
  }
  if (argc >= 3 && std::strcmp(argv[1], "end") == 0) {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return 2;
    std::string folder(exe, static_cast<size_t>(n));
    folder.erase(folder.rfind('/') + 1);
    void* lib = dlopen((folder + "libnative.so").c_str(), RTLD_NOW);
    if (!lib) return 3;
    auto terminProgram = reinterpret_cast<bool (*)(const char*)>(dlsym(lib, "terminProgram"));
    if (!terminProgram) return 4;
    terminProgram(argv[2]);
    std::puts("survived");
    return 0;
  }
  return 1;
}
