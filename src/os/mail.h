// Handing an e-mail draft to the desktop: the mail program's composer through xdg-email, a mailto
// link through the default handler, and files on the clipboard for pasting into a message.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace tolvar {

class MainLoop;

class MailDesktop {
 public:
  virtual ~MailDesktop() = default;
  // Runs the composer with this argument vector (argv[0] looked up on PATH; never a shell command
  // line) and waits for it to exit, however long that takes. True when it exited 0 (it took the
  // draft); false when it could not be started or exited otherwise. Whether the user then sends or
  // discards the draft cannot be seen from here.
  virtual bool compose(const std::vector<std::string>& argv) = 0;
  // Opens the link with the default mail handler; GIO's sentence on failure.
  virtual Status open_mailto(const std::string& link) = 0;
  // Puts the files (absolute paths) on the clipboard as a file list, replacing what was there.
  // False when the clipboard cannot be had.
  virtual bool put_files_on_clipboard(const std::vector<std::string>& paths) = 0;
};

// xdg-email for the composer; the link and the clipboard on the main loop through `loop`. Without
// a loop (no window) the link opens on the calling thread and the clipboard is unavailable.
class DesktopMail final : public MailDesktop {
 public:
  explicit DesktopMail(MainLoop* loop) : loop_(loop) {}
  bool compose(const std::vector<std::string>& argv) override;
  Status open_mailto(const std::string& link) override;
  bool put_files_on_clipboard(const std::vector<std::string>& paths) override;

 private:
  MainLoop* loop_;  // not owned; may be null
};

// The clipboard forms of a file list: text/uri-list (each file: URI followed by CR LF) and
// x-special/gnome-copied-files ("copy", then one URI per line). False when a path has no file URI.
bool file_list_targets(const std::vector<std::string>& paths, std::string& uri_list,
                       std::string& gnome_copied_files);

}  // namespace tolvar
