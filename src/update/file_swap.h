// Download, verification and swap of a release's files.
//
// For an item at <path><name> of the program folder:
//   installed file  <path><name>
//   staged file     <path><name>__newverison   new content, verified, waiting
//   backup file     <path><name>__del          previous content during a swap
// The swap moves each installed file aside, renames the staged file into place and,
// when one item cannot be put in place, undoes every step of the swap. Renames never
// replace an existing file, as on the system the installation format comes from.
//
// Files and records change together in one recoverable step. Before the first file is
// touched, the journal "update_swap.xml" is stored (written aside, flushed, renamed into
// place): the new version, the digest of the manifest being installed, the [LocalInfo]
// "version" and "updateDate" before the swap, and every file the swap will place, with
// whether it existed before. Then the files are swapped, the settings written, and
// "update_new.xml" renamed to "update.xml": that rename commits the release. The backups
// and last of all the journal are then removed. A start that finds a journal finishes
// the step: when "update.xml" is the journal's manifest the release stands and only the
// backups go; otherwise every file returns to its place before the swap (new content to
// its staged name, a file the old release did not have included), and the settings get
// their old values back. The journal goes last, so a kill during recovery is recovered
// again at the next start. Settings go through the ini module, one key per write; the
// journal needs nothing more of it.
//
// A power cut is a kill whose unflushed writes are lost, so each step is on disk before
// the next one depends on it: every staged file is flushed (content and mode) before the
// journal is stored; the folders of the swap and those above them up to the program
// folder are flushed after its renames and before the records name the new release; the
// program folder again after the commit and after the journal is removed, and the
// folders of an undone swap before its journal goes.
//
// A flush that fails (the disk refused a write) is never tried again to go on, as the
// data may already be lost: before the commit it fails the swap, which is undone (a
// staged file that did not flush is removed, to be fetched again) and its journal kept
// for the next start to undo again; a failed commit rename undoes it too. After the
// commit, a failed flush keeps the backups and the journal for the next start. Every
// failed flush is logged and makes the exit status 1.
#pragma once
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/suite_files.h"
#include "common/unique_fd.h"
#include "update/manifest.h"

namespace lm::update {

struct ItemPaths {
  std::string relative;  // "/"-separated, relative to the program folder, no "." or ".."
  std::string folder;    // relative's folder ("" for the program folder itself)
  std::string name;      // relative's last component
  std::string installed, staged, backup;
};

// The folder that holds an item's files, open as a descriptor: reached from the program
// folder one component at a time, never through a link, so a folder swapped for a link
// after the item's paths were checked leads nowhere. Every look at, rename and removal
// of the item's files is made relative to it; a link under a file's own name is an
// entry like any other (renamed or removed, never followed).
class ItemFolder {
 public:
  // create: missing folders are made (mode 0755).
  explicit ItemFolder(const ItemPaths& p, bool create = false);
  bool ok() const { return fd_.get() >= 0; }
  int fd() const { return fd_.get(); }
  bool exists(const std::string& name) const;
  // Never over an existing name.
  bool rename(const std::string& from, const std::string& to) const;
  // A file, or an empty folder.
  bool remove(const std::string& name) const;
  // A regular file's digest (as fileMd5Hex), else empty.
  std::string md5(const std::string& name) const;

  const std::string installed, staged, backup;  // the item's names in the folder

 private:
  lm::UniqueFd fd_;
};

// Paths of an item inside the program folder; false when its path and name would leave
// the program folder ("..", too long), name no file, or pass through a folder that is a
// symbolic link. Separators "\" and "/", runs of them, "." components and a leading
// separator are all one spelling: "a", "./a", "/a" and "sub/" and "sub\" name one file.
bool itemPaths(const UpdateItem& item, ItemPaths& paths);

// The record's items with each file once: the first entry for a file wins, later ones
// (the same file in any spelling) are dropped. Items whose paths are refused stay, for
// the caller to refuse.
std::vector<UpdateItem> distinctItems(const UpdateInfo& record);

// The local record's items by exact path and name (the first of equal entries), so
// checking which of n files changed costs n look-ups, not n times n comparisons.
class LocalIndex {
 public:
  explicit LocalIndex(const UpdateInfo& local);
  const UpdateItem* find(const std::string& name, const std::string& path) const;

 private:
  std::unordered_map<std::string, const UpdateItem*> items_;
};

// True when local lists the same name and path (exactly) with an md5 equal to md5
// (case ignored). Never reads the disk. Logs the check and the entry found (not every
// entry passed on the way, which made the log grow with the square of the file count).
bool isSameLocalHashCode(const LocalIndex& local, const std::string& name, const std::string& path,
                         const std::string& md5);
bool isSameLocalHashCode(const UpdateInfo& local, const std::string& name, const std::string& path,
                         const std::string& md5);

// Makes sure the staged or installed file holds content with the item's md5, with up
// to three downloads from baseUrl + path + name.
bool downloadItem(const std::string& baseUrl, const UpdateItem& item, const ItemPaths& paths);

// Swaps every staged file of record's items whose content matches its md5 in, under the
// journal; true when all were put in place (the version and date are then recorded in
// setting.ini). On false every file is back as before and the journal is gone; on true
// the journal stays until finishSwap. A file placed over an installed one takes that
// file's permissions; a new file is made executable when it is an ELF file or the
// record's mainexe. A staged file that cannot be flushed stops the swap before anything
// is touched.
bool replaceFiles(const UpdateInfo& record);
// The whole step: replaceFiles, then "update_new.xml" becomes "update.xml" (the commit),
// local is reloaded from it, backups are removed and the journal last. False when the
// swap was undone.
bool applyRelease(const UpdateInfo& online, UpdateInfo& local);
// Before anything of a release is fetched: the first entry of the program folder that
// the release must change but this run cannot ("." for the program folder itself, else
// relative to it): the folder, or a folder on the way to a changed file, that the run may
// not write in, or an installed, staged or backup file of a changed item that is not the
// run's own (root's `new/` or root's file in a folder of the user). "" when there is none,
// and always for root. Files the installed record already holds with the release's
// digest need no change.
std::string unchangeableEntry(const UpdateInfo& online, const UpdateInfo& local);
// Logs that entry in one line with the way to hand the folder back ("chown -R <user>
// <folder>"), marks the run failed (exit status 1) and returns true; false when there is
// none.
bool refuseUnchangeableFolder(const UpdateInfo& online, const UpdateInfo& local);
// Undoes the swaps of the listed items.
void restoreFiles(const std::vector<ItemPaths>& swapped);
// Reloads local from "update.xml" and deletes the backup of each of its items.
void removeBackups(UpdateInfo& local);
// Without a journal (a run of an updater that kept none): undoes the swap of record's
// items that a killed run left unfinished: a file only under its backup name goes back;
// a swapped file (backup beside it, no staged file) returns to its staged name and the
// backup to its own.
void restoreInterruptedSwap(const UpdateInfo& record);
// At start-up, holding the folder's lock: removes the new files of journal and manifest
// writes whose writer died before its rename (lm::removeLeftoverReplacements), then
// finishes a journaled swap (see above). Without a journal: while "update_new.xml" exists restoreInterruptedSwap runs
// on its items; otherwise left-over backups of the installed release's items are deleted.
void recoverInterruptedSwap();

// Takes the lock of the program folder: an flock on "update.lock" there, a file no
// release swaps. An updater holds it from before its recovery to its end, so the
// recoveries, manifest writes, downloads, swaps and commits of two updaters (of two
// sessions, which the single-instance lock does not keep apart) never overlap, and a
// journal is only ever recovered when its writer is gone. The lock file is always a
// regular file of mode 0644: anything else under its name (a FIFO, a link, a file
// nobody may read) is replaced, never opened. While another updater holds it, Always
// waits up to waitMs (at most kMaxLockWaitMs); WhileSwapping waits so only while that
// updater swaps (its journal exists) and gives up at once while it checks or downloads.
// False (logged) when the lock is not had.
enum class LockWait { Always, WhileSwapping };
inline constexpr long kMaxLockWaitMs = 24L * 3600 * 1000;
bool lockProgramFolder(long waitMs, LockWait wait);

// The journal and its text form.
struct SwapJournal {
  std::string version;      // release being installed
  std::string manifestMd5;  // digest of its manifest ("update_new.xml" before the commit)
  std::string oldVersion, oldDate;  // [LocalInfo] "version" and "updateDate" before
  struct File {
    std::string relative;
    bool existed = false;  // an installed file was there before the swap
  };
  std::vector<File> files;  // in swap order
};
inline constexpr const char* kJournalName = lm::suite::kSwapJournal;
std::string journalText(const SwapJournal& journal);
// False when the text is not a journal.
bool parseJournalText(const std::string& text, SwapJournal& journal);

bool pathExists(const std::string& path);

}  // namespace lm::update
