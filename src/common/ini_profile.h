// Ini files with the semantics of the Windows profile functions, the one ini reader
// and writer of the suite (setting.ini and every other ini file of the installation).
//
// - Section and key names match without regard to ASCII letter case.
// - Blanks (spaces, tabs) around section names, keys and values are trimmed; a value
//   enclosed in a matching pair of double or single quotes is read without them.
// - The first matching section and, within it, the first matching key win.
// - Lines are read with CR LF or LF ends. Lines a write does not change are kept
//   byte for byte; lines it writes end with CR LF.
// - A write creates the file and the section when they are missing. A new key goes
//   after the last key line of its section; a new section goes at the end of the file.
// - A last line that ends without LF (no end, or a bare CR) gets CR LF before a line is
//   written after it.
// Texts are opaque bytes (UTF-8 on this system). A write never changes the file in place:
// it writes a new file beside it (same mode and, where allowed, owner), flushes it and
// renames it over the old one, so a full disk, a size limit or a crash leaves the old file
// whole. Writers hold an flock on the file's folder (the file itself is replaced), so two
// processes never interleave a read-modify-write; readers need no lock.
// Only regular files are read or written: a FIFO or a device under an ini name reads as
// a missing file and is never written.
#pragma once
#include <string>

namespace lm {

// Value of key in [section] of the file at path, or def when the file, the section
// or the key is missing.
std::string readProfileString(const std::string& path, const std::string& section, const std::string& key,
                              const std::string& def);

// Writes key=value into [section] of the file at path, replacing the key's value when
// it exists. Returns false when the file cannot be read or written, or when a name or
// the value would not stay on its own line (empty section or key, a CR or LF anywhere,
// "]" in the section name, "=" in the key, a key that starts with "[").
// notFlushed (when given) is set when the disk refused a flush of the write
// (lm::replaceFile): the file may then hold the new or the old text after a power cut.
//
// A symbolic link at path: with OwnLinks the file it points to is written, but only when
// the writer's user owns the link and the folder that holds it (a link another user
// planted is never followed, so a privileged writer never writes where that user could
// not); otherwise, and always with NoLinks, the write is refused. No link is ever
// followed to remove the new files of dead writers.
enum class IniLinks { OwnLinks, NoLinks };
bool writeProfileString(const std::string& path, const std::string& section, const std::string& key,
                        const std::string& value, bool* notFlushed = nullptr, IniLinks links = IniLinks::OwnLinks);

}  // namespace lm
