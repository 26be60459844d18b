// skinpack: packs a folder into a password-protected ZIP archive (traditional
// PKWARE encryption, deflated entries) that the shell serves as local resources.
//
//   skinpack --input DIR --output FILE [--password-file FILE]
//
// Entry names are the files' paths relative to DIR with "/" between folders, in
// byte order. The password file holds the password as UTF-8 text (no newline
// needed; one trailing newline is ignored); it is written into the archive as GBK
// bytes, the form the shell passes to the reader. Without it, or with an empty
// password, entries are not encrypted. The password is read from a file rather
// than the command line so it shows in no build log or process list.
// The archive is written beside FILE and renamed onto it only when complete.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "common/code_page.h"
#include "zip_writer.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxEntryName = 256;  // the reader compares at most this many bytes

bool readWhole(const fs::path& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return false;
  *out = s.str();
  return true;
}

int usage() {
  std::cerr << "usage: skinpack --input DIR --output FILE [--password-file FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input, output, passwordFile;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    if (a == "--input") input = argv[++i];
    else if (a == "--output") output = argv[++i];
    else if (a == "--password-file") passwordFile = argv[++i];
    else return usage();
  }
  if (input.empty() || output.empty()) return usage();

  std::string password;
  if (!passwordFile.empty()) {
    if (!readWhole(passwordFile, &password)) {
      std::cerr << "skinpack: cannot read the password file " << passwordFile << "\n";
      return 1;
    }
    if (!password.empty() && password.back() == '\n') password.pop_back();
    if (!password.empty() && password.back() == '\r') password.pop_back();
    password = lm::utf8ToAnsi(password);
  }

  std::error_code ec;
  std::vector<std::pair<std::string, fs::path>> files;
  fs::recursive_directory_iterator it(input, fs::directory_options::none, ec), end;
  if (ec) {
    std::cerr << "skinpack: cannot read the folder " << input << ": " << ec.message() << "\n";
    return 1;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) {
      std::cerr << "skinpack: cannot read the folder " << input << ": " << ec.message() << "\n";
      return 1;
    }
    if (!it->is_regular_file(ec)) continue;
    std::string name = it->path().lexically_relative(input).generic_string();
    if (name.size() > kMaxEntryName) {
      std::cerr << "skinpack: entry name longer than " << kMaxEntryName << " bytes: " << name << "\n";
      return 1;
    }
    files.emplace_back(std::move(name), it->path());
  }
  std::sort(files.begin(), files.end());

  const std::string partial = output + ".partial";
  bool ok = true;
  {
    lm::zipwriter::ZipWriter zip(partial);
    ok = zip.ok();
    for (const auto& [name, path] : files) {
      if (!ok) break;
      std::string bytes;
      if (!readWhole(path, &bytes)) {
        std::cerr << "skinpack: cannot read " << path << "\n";
        ok = false;
        break;
      }
      lm::zipwriter::EntryOptions options;
      options.password = password;
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0) options.mtime = st.st_mtime;
      ok = zip.add(name, bytes, options);
      if (!ok) std::cerr << "skinpack: cannot add " << name << "\n";
    }
    if (ok) ok = zip.close();
  }
  if (ok && std::rename(partial.c_str(), output.c_str()) != 0) ok = false;
  if (!ok) {
    std::remove(partial.c_str());
    std::cerr << "skinpack: cannot write " << output << "\n";
    return 1;
  }
  return 0;
}
