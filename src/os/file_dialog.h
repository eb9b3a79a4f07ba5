// The native file dialogs: save a file, open one file, choose one folder. A worker asks and waits
// until the user closes the dialog; the dialog itself lives on the main loop, so the window keeps
// painting and other commands keep being answered meanwhile.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace tolvar {

// A display name and the extensions (without dots) it shows, matched in either letter case. An
// empty list shows every file: a dialog in which nothing can be chosen helps nobody.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct DialogRequest {
  enum class Kind { save_file, open_file, choose_folder };
  Kind kind = Kind::open_file;
  std::optional<std::string> title;      // none: the system's own title
  std::vector<FileFilter> filters;       // none: every file
  std::optional<std::string> file_name;  // save_file: what the name box starts with
};

// The chosen path as the dialog gave it, none when the user cancelled, or the failure sentence
// (a chosen place that is no local path).
using DialogAnswer = Result<std::optional<std::string>>;

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // Shows the dialog and waits, without a time-out, until the user closes it. Any thread but the
  // main loop's; several dialogs may be open at once. Takes no lock while it waits.
  virtual DialogAnswer show(const DialogRequest& request) = 0;
};

// GtkFileChooserNative, built and shown on the main loop (run_on_main); the caller waits on a
// future. Fails with a sentence, instead of waiting forever, when called on the main loop itself.
class NativeFileDialogs final : public FileDialogs {
 public:
  DialogAnswer show(const DialogRequest& request) override;
};

// For tests: answers from a script, in order, and keeps every request it was shown. With the
// script used up it answers "cancelled".
class ScriptedFileDialogs final : public FileDialogs {
 public:
  void answer(DialogAnswer next);
  void choose(std::string path) { answer(std::optional<std::string>(std::move(path))); }
  void cancel() { answer(std::optional<std::string>()); }
  DialogAnswer show(const DialogRequest& request) override;
  std::vector<DialogRequest> requests() const;

 private:
  mutable std::mutex mutex_;
  std::deque<DialogAnswer> script_;      // guarded by mutex_
  std::vector<DialogRequest> requests_;  // guarded by mutex_
};

// The dialogs the commands use: NativeFileDialogs unless a test put its own in place.
FileDialogs& file_dialogs();
// Replaces them (not owned; null restores the native ones). For tests, before any command runs.
void set_file_dialogs(FileDialogs* replacement);

}  // namespace tolvar
