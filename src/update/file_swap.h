// Download, verification and swap of a release's files.
//
// For an item at <path><name> of the program folder:
//   installed file  <path><name>
//   staged file     <path><name>__newverison   new content, verified, waiting
//   backup file     <path><name>__del          previous content during a swap
// The swap moves each installed file aside, renames the staged file into place and,
// when one item cannot be put in place, undoes every step of the swap. Renames never
// replace an existing file, as on the system the installation format comes from.
// A run that is killed during a swap leaves some files swapped (backup beside them)
// and maybe one only under its backup name; recoverInterruptedSwap undoes that swap
// at the next start, so the folder holds the previous release with the staged files
// waiting again, and the swap is simply repeated.
#pragma once
#include <string>
#include <vector>

#include "update/manifest.h"

namespace lm::update {

struct ItemPaths {
  std::string installed, staged, backup;
};

// Paths of an item inside the program folder; false when its path and name would leave
// the program folder (absolute, "..", too long) or name no file.
bool itemPaths(const UpdateItem& item, ItemPaths& paths);

// True when local lists the same name and path (exactly) with an md5 equal to md5
// (case ignored). Never reads the disk.
bool isSameLocalHashCode(const UpdateInfo& local, const std::string& name, const std::string& path,
                         const std::string& md5);

// Makes sure the staged or installed file holds content with the item's md5, with up
// to three downloads from baseUrl + path + name.
bool downloadItem(const std::string& baseUrl, const UpdateItem& item, const ItemPaths& paths);

// Swaps every staged file of record's items whose content matches its md5 in; true
// when all were put in place (the version and date are then recorded in setting.ini).
bool replaceFiles(const UpdateInfo& record);
// Undoes the swaps of the listed installed paths.
void restoreFiles(const std::vector<std::string>& swapped);
// Reloads local from "update.xml" and deletes the backup of each of its items.
void removeBackups(UpdateInfo& local);
// Undoes the swap of record's items that a killed run left unfinished: a file only under
// its backup name goes back; a swapped file (backup beside it, no staged file) returns
// to its staged name and the backup to its own.
void restoreInterruptedSwap(const UpdateInfo& record);
// At start-up: while "update_new.xml" exists no swap has completed since it was
// stored, so restoreInterruptedSwap runs on its items; otherwise left-over backups of
// the installed release's items are deleted.
void recoverInterruptedSwap();

// Rename that fails when to exists. Returns 0 or -1 like rename().
int renameNoReplace(const std::string& from, const std::string& to);
bool pathExists(const std::string& path);

}  // namespace lm::update
