/*
 * Finds the cloud-drive folders of this computer, decides which folder the page may sync through,
 * and keeps three sealed records on disk. A folder comes in through use_sync_place or
 * pick_sync_folder, which put it in the shared Picked and Allowed lists; sync_save then takes only
 * a folder from Picked or the one already saved. Saving runs from plain text through seal_for_user
 * to an atomic write under the record's own mutex, and loading runs back through read_file and
 * open_for_user. A missing file travels as an empty optional and reaches the page as null,
 * distinct from a failure, which carries a sentence.
 */
#include "commands/sync_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/paths.h"
#include "os/atomic_file.h"
#include "os/error.h"
#include "os/file_dialog.h"
#include "os/folders.h"
#include "os/private_files.h"
#include "os/secret.h"

namespace tolvar {
namespace {

constexpr const char* kNotACloudFolder =
    "That isn't a OneDrive, Dropbox or Google Drive folder on this PC.";
constexpr const char* kCantSyncThere =
    "Tolvar can't sync through that folder. Choose your OneDrive, Dropbox or Google Drive folder.";
constexpr const char* kPickFirst = "Pick the sync folder with the folder dialog first.";
constexpr const char* kNoHome = "Could not find the home folder: HOME is not set.";
constexpr const char* kDamaged = "The saved sync key is damaged.";
// The keyring stands where the Windows data-protection API stands in these sentences.
constexpr const char* kCouldNotOpen = "The keyring could not open the sync key: ";
// The reason is appended directly, so this sentence and the one above must keep their closing
// colon and space.
constexpr const char* kCouldNotProtect = "The keyring could not protect the sync key: ";

// write_atomic shares one temporary sibling per target, so two saves of the same record must not
// overlap, or the file that wins the rename could hold parts of both.
std::mutex sync_file_mutex;
// Each record has its own target file and so its own temporary sibling; separate mutexes let a
// team save go on while a sync save is writing.
std::mutex team_file_mutex;
std::mutex account_file_mutex;

// The sizes are compared first because this form of std::equal takes no end for b and would read
// past a shorter one.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return g_ascii_tolower(x) == g_ascii_tolower(y);
         });
}

// Name by name: trailing and doubled separators do not count, letter case does.
bool same_folder(std::string_view a, std::string_view b) {
  auto na = normalize_path(a);
  auto nb = normalize_path(b);
  // A path that normalize_path gives nothing for matches no folder, not even itself, so it can
  // never pass as a picked or found one.
  return na && nb && *na == *nb;
}

// Given a length, GLib also refuses a NUL byte, so a path that passes is not cut short when handed
// to the system through c_str().
bool is_utf8(std::string_view s) { return g_utf8_validate(s.data(), s.size(), nullptr); }

bool is_dir(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a drive folder counts. Any error, a missing path included,
  // reads as "not a folder".
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string join(std::string folder, std::string_view name) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // The root already ends in its separator: "/" and "media" give "/media", while "/home/a//" and
  // "Dropbox" give "/home/a/Dropbox".
  if (folder != "/") folder += '/';
  folder += name;
  return folder;
}

// The names in a folder, sorted; none when it cannot be read.
std::vector<std::string> sorted_names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  // A missing folder looks like an empty one, which lets find_sync_places list mount folders
  // without testing for them first.
  if (dir == nullptr) return names;
  while (dirent* e = ::readdir(dir)) {
    // The name is copied at once, since the next readdir may overwrite the entry.
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  // readdir promises no order. Sorting keeps the candidate order, and so which of two equal
  // folders Discovery keeps, the same from call to call.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// Candidates in discovery order; the add step keeps the first of each folder.
class Discovery {
 public:
  void add(const std::string& path, const char* kind) {
    // A relative path would depend on the working directory, and a path that is not UTF-8 could
    // not be carried in the JSON answer.
    if (path.empty() || path[0] != '/' || !is_utf8(path) || !is_dir(path)) return;
    for (const SyncPlace& p : places_)
      if (same_folder(p.folder, path)) return;
    // The flag is only a placeholder: it concerns the folder inside the drive, which finish()
    // works out.
    places_.push_back(SyncPlace{path, kind, false});
  }

  // Rewrites the stored folders in place, so it may run only once: a second run would append the
  // folder name again. The && makes callers give the object up to call it.
  std::vector<SyncPlace> finish() && {
    for (SyncPlace& p : places_) {
      p.folder = join(p.folder, kSyncFolderName);
      // Tested after the name is joined on, so it tells whether "/home/a/Dropbox/Tolvar Sync"
      // exists, not "/home/a/Dropbox".
      p.has_sync = is_dir(p.folder);
    }
    std::stable_sort(places_.begin(), places_.end(), [](const SyncPlace& a, const SyncPlace& b) {
      // true is greater than false, so places that have the folder sort first. With only B and D
      // of A, B, C, D having it, the stable sort gives B, D, A, C.
      return a.has_sync > b.has_sync;
    });
    return std::move(places_);
  }

 private:
  std::vector<SyncPlace> places_;  // folder holds the drive's folder until finish()
};

// Dropbox's own settings: {"personal": {"path": ...}, "business": {"path": ...}}.
void add_dropbox_settings(Discovery& found, const std::string& info_json) {
  std::ifstream in(info_json, std::ios::binary);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  // Without exceptions, broken JSON parses to a discarded value, which is not an object, so the
  // next test drops it like any other unexpected content.
  Json info = Json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (!info.is_object()) return;
  for (const char* account : {"personal", "business"}) {
    auto it = info.find(account);
    if (it == info.end() || !it->is_object()) continue;
    auto path = it->find("path");
    // The type is tested before get, which would throw on a number or null. An empty, relative or
    // missing path is left for add to drop.
    if (path != it->end() && path->is_string()) found.add(path->get<std::string>(), "Dropbox");
  }
}

// The file's bytes; none when it does not exist; the system's text on any other failure.
Result<std::optional<std::string>> read_file(const std::string& path) {
  using R = Result<std::optional<std::string>>;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file means "no record". Any other error must stay a failure, or the page
    // would take an unreadable record for one that was never saved.
    if (errno == ENOENT) return std::optional<std::string>();
    return R::fail(os_error_text(errno));
  }
  std::string bytes;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal interrupted the read before any data came; nothing is lost by asking again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is kept first because close may change it.
      int err = errno;
      ::close(fd);
      return R::fail(os_error_text(err));
    }
    if (n == 0) break;
    // A read may give fewer bytes than asked for, so only 0 ends the loop. A file of 20,000 bytes
    // takes at least three reads, at most 8,192 bytes each, and then the one that answers 0.
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(bytes));
}

Result<std::string> record_path(const char* name) {
  auto dir = app_config_dir();
  if (!dir) return Result<std::string>::fail(kNoHome);
  return *dir + "/" + name;
}

// The program's configuration folder, private to the user.
Status make_config_dir() {
  auto dir = app_config_dir();
  if (!dir) return Status::fail(kNoHome);
  return make_private_dirs(*dir);
}

Status delete_file(const std::string& path) {
  // A file that is already gone counts as deleted, so clearing a record twice succeeds.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Status::fail(os_error_text(errno));
  return ok_status();
}

// Reads and opens a record: none when the file is missing.
Result<std::optional<std::string>> load_record(const char* name) {
  using R = Result<std::optional<std::string>>;
  auto path = record_path(name);
  if (!path) return R::fail(path.error());
  auto sealed = read_file(*path);
  if (!sealed) return R::fail(sealed.error());
  if (!sealed->has_value()) return std::optional<std::string>();
  // opened.plain is used only once the switch below has ruled out both failures. They stay apart
  // because an unavailable keyring says nothing about whether the file is intact.
  Opened opened = open_for_user(**sealed);
  switch (opened.failure) {
    case OpenFailure::none:
      break;
    case OpenFailure::unavailable:
      return R::fail(kCouldNotOpen + opened.reason);
    case OpenFailure::damaged:
      return R::fail(kDamaged);
  }
  // Receives the place of the first invalid byte: for the bytes 'a', 'b', 0xFF the message names
  // index 2. The check comes before the text goes into a JSON string, which must be UTF-8.
  const char* end = nullptr;
  if (!g_utf8_validate(opened.plain.data(), opened.plain.size(), &end))
    return R::fail("The saved record is not UTF-8 text: invalid byte at index " +
                   std::to_string(end - opened.plain.data()) + ".");
  return std::optional<std::string>(std::move(opened.plain));
}

// The sync record split at its first line feed: {folder, record}.
Result<std::optional<std::pair<std::string, std::string>>> load_sync_record() {
  using Parts = std::optional<std::pair<std::string, std::string>>;
  auto plain = load_record("sync.dat");
  if (!plain) return Result<Parts>::fail(plain.error());
  if (!plain->has_value()) return Parts();
  const std::string& text = **plain;
  // Only the first line feed divides: "/d/Tolvar Sync\nab\ncd" gives the folder "/d/Tolvar Sync"
  // and the record "ab\ncd".
  auto lf = text.find('\n');
  if (lf == std::string::npos) return Result<Parts>::fail(kDamaged);
  return Parts(std::pair(text.substr(0, lf), text.substr(lf + 1)));
}

// Makes the folder, seals, and only then locks and writes. A failure to make the folder or to seal
// returns before the record's file is touched, and no other save waits on the mutex while this one
// seals.
Status save_record(const char* name, std::mutex& file_mutex, const std::string& plain,
                   const char* save_failed) {
  auto path = record_path(name);
  if (!path) return Status::fail(path.error());
  if (Status made = make_config_dir(); !made) return made;
  auto sealed = seal_for_user(plain);
  if (!sealed) return Status::fail(kCouldNotProtect + sealed.error());
  std::lock_guard lock(file_mutex);
  if (Status written = write_private_atomic(*path, *sealed); !written)
    return Status::fail(save_failed + written.error());
  return ok_status();
}

Status delete_record(const char* name, std::mutex& file_mutex) {
  auto path = record_path(name);
  if (!path) return Status::fail(path.error());
  // The same mutex as save_record takes, so a delete cannot fall in the middle of a write of that
  // record.
  std::lock_guard lock(file_mutex);
  return delete_file(*path);
}

// Compares by normalised path, so a picked "/d/Tolvar Sync" also admits "/d/Tolvar Sync/".
bool was_picked(const Picked& picked, std::string_view folder) {
  std::lock_guard lock(picked.mutex);
  return std::any_of(picked.folders.begin(), picked.folders.end(),
                     [&](const std::string& p) { return same_folder(p, folder); });
}

// The forbidden-place test; a line feed, which the sync record uses to end the folder; and a path
// that is not UTF-8, which could not reach the page unchanged.
bool refused_sync_folder(std::string_view folder) {
  return folder.find('\n') != std::string_view::npos || !is_utf8(folder) ||
         is_forbidden_folder(folder);
}

// Picked first, then the allow-list: the two locks are never held together.
void accept(Picked& picked, Allowed& allowed, const std::string& folder) {
  {
    std::lock_guard lock(picked.mutex);
    // Accepting a folder twice adds a second entry; was_picked only asks whether one matches, so
    // the answer stays the same.
    picked.folders.push_back(folder);
  }
  allow_folder(allowed, folder);
}

Result<Json> null_or(const Status& done) {
  if (!done) return Result<Json>::fail(done.error());
  return Json(nullptr);
}

}  // namespace

DialogAnswer choose_folder(const std::string& title) {
  DialogRequest request;
  request.kind = DialogRequest::Kind::choose_folder;
  request.title = title;
  return file_dialogs().show(request);
}

std::string folder_named(std::string_view chosen, std::string_view name) {
  std::string folder(chosen);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  auto slash = folder.rfind('/');
  std::string_view last = slash == std::string::npos ? std::string_view(folder)
                                                     : std::string_view(folder).substr(slash + 1);
  // last looks into folder's own characters, so it must be compared before folder is moved into
  // join. "/d/tolvar sync/" comes back as "/d/tolvar sync", its letter case kept; "/d" becomes
  // "/d/Tolvar Sync".
  if (ascii_iequal(last, name)) return folder;
  return join(std::move(folder), name);
}

std::vector<SyncPlace> find_sync_places() {
  Discovery found;
  // Order matters when variables name the same folder: add keeps the first, so a later one that
  // repeats it is dropped.
  for (const char* var : {"OneDriveConsumer", "OneDriveCommercial", "OneDrive"}) {
    auto value = env_value(var);
    if (!value || !is_utf8(*value)) continue;
    // Blank counts as unset; otherwise the value is taken as it stands.
    if (std::all_of(value->begin(), value->end(), [](char c) { return g_ascii_isspace(c); }))
      continue;
    found.add(*value, "OneDrive");
  }
  auto home = home_dir();
  // Dropped once here, since add would refuse each path built from such a home folder anyway.
  if (home && !is_utf8(*home)) home.reset();
  if (home) found.add(join(*home, "OneDrive"), "OneDrive");

  if (home) add_dropbox_settings(found, join(*home, ".dropbox/info.json"));
  if (home) found.add(join(*home, "Dropbox"), "Dropbox");

  // Removable and other mounted volumes: where a drive letter would be.
  const char* user = g_get_user_name();
  for (const char* base : {"/run/media/", "/media/"}) {
    std::string volumes = std::string(base) + user;
    for (const std::string& name : sorted_names(volumes))
      found.add(join(join(volumes, name), "My Drive"), "Google Drive");
  }
  // Google accounts that GNOME mounts through GVfs.
  if (auto runtime = env_value("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    std::string gvfs = join(*runtime, "gvfs");
    for (const std::string& name : sorted_names(gvfs)) {
      // Searching back from position 0 tests the prefix only, so GVfs mounts of other kinds are
      // passed over.
      if (name.rfind("google-drive:", 0) != 0) continue;
      found.add(join(join(gvfs, name), "My Drive"), "Google Drive");
      found.add(join(gvfs, name), "Google Drive");
    }
  }
  if (home) {
    found.add(join(*home, "My Drive"), "Google Drive");
    found.add(join(*home, "Google Drive/My Drive"), "Google Drive");
    found.add(join(*home, "Google Drive"), "Google Drive");
  }
  return std::move(found).finish();
}

Result<Json> use_sync_place(Picked& picked, Allowed& allowed, const std::string& folder) {
  // Searched afresh on each call, so a drive unmounted since the page listed it is no longer
  // accepted.
  const auto places = find_sync_places();
  // The places already end in the sync folder's name: "/home/a/Dropbox/Tolvar Sync" can match,
  // while the drive folder "/home/a/Dropbox" alone does not.
  bool known = std::any_of(places.begin(), places.end(),
                           [&](const SyncPlace& p) { return same_folder(p.folder, folder); });
  if (!known) return Result<Json>::fail(kNotACloudFolder);
  if (refused_sync_folder(folder)) return Result<Json>::fail(kCantSyncThere);
  accept(picked, allowed, folder);
  return Json(folder);
}

Result<Json> pick_sync_folder(Picked& picked, Allowed& allowed, const std::string& title,
                              const PickFolder& pick) {
  auto chosen = pick(title);
  if (!chosen) return Result<Json>::fail(chosen.error());
  if (!chosen->has_value()) return Json(nullptr);
  // Named before the refusal test, so the test judges the folder that will be used and not the one
  // clicked.
  std::string folder = folder_named(**chosen, kSyncFolderName);
  if (refused_sync_folder(folder)) return Result<Json>::fail(kCantSyncThere);
  accept(picked, allowed, folder);
  return Json(folder);
}

Result<Json> sync_load() {
  auto parts = load_sync_record();
  if (!parts) return Result<Json>::fail(parts.error());
  if (!parts->has_value()) return Json(nullptr);
  return Json((*parts)->second);
}

Result<Json> sync_save(const Picked& picked, const std::optional<std::string>& folder,
                       const std::optional<std::string>& secret) {
  if (!folder || !secret) return null_or(delete_record("sync.dat", sync_file_mutex));
  // The record ends the folder at its first line feed, so such a folder could not come back.
  if (folder->find('\n') != std::string::npos) return Result<Json>::fail(kCantSyncThere);
  // The saved folder is looked up only for a folder not picked in this run, since that means
  // reading and opening sync.dat. It lets the page save again after a restart without a new
  // dialog.
  if (!was_picked(picked, *folder)) {
    auto saved = saved_sync_folder();
    if (!saved || !same_folder(*saved, *folder)) return Result<Json>::fail(kPickFirst);
  }
  // The folder goes first because load_sync_record cuts at the first line feed; the secret may
  // hold line feeds of its own.
  return null_or(save_record("sync.dat", sync_file_mutex, *folder + "\n" + *secret,
                             "Could not save the sync key: "));
}

Result<Json> team_load() {
  auto record = load_record("team.dat");
  if (!record) return Result<Json>::fail(record.error());
  if (!record->has_value()) return Json(nullptr);
  return Json(**record);
}

Result<Json> team_save(const std::optional<std::string>& record) {
  if (!record) return null_or(delete_record("team.dat", team_file_mutex));
  return null_or(
      save_record("team.dat", team_file_mutex, *record, "Could not save the team key: "));
}

Result<Json> account_load() {
  auto record = load_record("account.dat");
  if (!record) return Result<Json>::fail(record.error());
  if (!record->has_value()) return Json(nullptr);
  return Json(**record);
}

Result<Json> account_save(const std::optional<std::string>& record) {
  if (!record) return null_or(delete_record("account.dat", account_file_mutex));
  return null_or(save_record("account.dat", account_file_mutex, *record,
                             "Could not save the account token: "));
}

std::optional<std::string> saved_sync_folder() {
  auto parts = load_sync_record();
  if (!parts || !parts->has_value()) return std::nullopt;
  std::string folder = (*parts)->first;
  // Tested again on the way out, because a path in the file did not have to pass this test in
  // sync_save.
  if (is_forbidden_folder(folder)) return std::nullopt;  // also refuses a relative path
  return folder;
}

}  // namespace tolvar
