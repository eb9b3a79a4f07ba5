// The places the page may touch: the folders and single files the user chose, and the checks every
// file command makes before it goes near the disk.
//
// Paths are POSIX paths compared as text, byte for byte: absolute means starting with "/", only "/"
// separates names ("\" is an ordinary character of a name), empty and "." names are dropped, and a
// ".." name is never resolved, it refuses the path. A folder admits itself and every path below it,
// name by name, so /data never admits /database. A path that passes the text is also looked up
// where it really leads (os/real_path.h), so that a link inside an allowed place cannot lead out of
// it; a path that passes is used exactly as the caller sent it.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tolvar {

// Shared by the window's thread and the workers. Entries are only ever added, never removed or
// stored. Lock order: folders_mutex before files_mutex; nothing takes them the other way round, and
// no other lock is taken while either is held.
struct Allowed {
  mutable std::mutex folders_mutex;
  // Normalised folder paths in the order added; the same folder may occur twice.
  std::vector<std::string> folders;  // guarded by folders_mutex

  mutable std::mutex files_mutex;
  // Normalised file paths.
  std::set<std::string> files;  // guarded by files_mutex
};

// The lexical normal form: "/" followed by the remaining names joined with "/" ("/" alone for the
// root). None when the path does not start with "/", has a ".." name, or holds a NUL byte (the
// system would cut the name there, so the checked text and the opened file would differ).
std::optional<std::string> normalize_path(std::string_view path);

// The path exactly as received when it equals an allowed file or is, or lies below, an allowed
// folder, and, when a link lies on the way, where it really leads is also an allowed file or lies
// in an allowed folder (each compared where it really leads) and is no forbidden place
// (is_forbidden_place). Otherwise, and when the lookup fails or meets a loop of links, "Tolvar
// can't use {path}. Pick it with the file dialog first." Takes both locks of `allowed` for the
// text check only; the disk is looked at with neither held. A link swapped in after the check is
// the writers' to refuse: none of them follows a link at the last name (os/atomic_file.h).
Result<std::string> check_allowed(const Allowed& allowed, std::string_view path);

// check_allowed, and then for a file the host is asked to create or replace: a name with ":" or an
// extension of a file other programs might run is refused with
// "Tolvar doesn't save files of this type: {path}".
Result<std::string> check_write_target(const Allowed& allowed, std::string_view path);

// Add a folder (appended, no duplicate test) or a file (once). A path that does not normalise adds
// nothing, silently. Each takes only its own lock.
void allow_folder(Allowed& allowed, std::string_view path);
void allow_file(Allowed& allowed, std::string_view path);

// True when the folder must not become a remembered place (export, sync or backup place): a path
// that does not normalise, "/" and the folders one level below it, $HOME itself, $HOME/.config,
// $HOME/.local, $HOME/.cache and everything below them, and any folder that is or contains one of
// the program's own folders. A folder that cannot be looked up skips its rule. Takes no lock; reads
// the environment on each call.
bool is_forbidden_folder(std::string_view path);

// is_forbidden_folder, and also anything in or below the program's own folders (compared as
// written and where they really lead): where a file command must never end up by way of a link.
bool is_forbidden_place(std::string_view path);

}  // namespace tolvar
