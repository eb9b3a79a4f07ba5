#include "commands/mail.h"

#include "core/app.h"
#include "core/paths.h"
#include "os/mail.h"

namespace tolvar {
namespace {

// Percent-encodes all but the unreserved characters; a line feed becomes CR LF.
std::string mailto_component(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (c == '\n') {
      out += "%0D%0A";
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> xdg_email_argv(const MailDraft& draft,
                                        const std::vector<std::string>& attachments) {
  // --utf8: our texts are UTF-8 whatever the locale says.
  std::vector<std::string> argv = {"xdg-email", "--utf8"};
  for (const auto& [option, list] : {std::pair{"--to", &draft.to}, std::pair{"--cc", &draft.cc}})
    for (const std::string& address : *list) {
      if (address.empty()) continue;  // xdg-email refuses an empty value outright
      argv.push_back(option);
      argv.push_back(address);
    }
  for (const std::string& path : attachments) {
    argv.push_back("--attach");
    argv.push_back(path);
  }
  // Subject and body go in encoded by us: xdg-email would pass them through the shell's echo,
  // which eats backslash sequences such as "\c".
  std::string query;
  if (!draft.subject.empty()) query += "subject=" + mailto_component(draft.subject);
  if (!draft.body.empty())
    query += (query.empty() ? "" : "&") + ("body=" + mailto_component(draft.body));
  if (!query.empty()) argv.push_back("mailto:?" + query);
  return argv;
}

Result<Json> mail_draft(const Allowed& allowed, const MailDraft& draft, const std::string& mailto,
                        MailDesktop& desktop) {
  if (mailto.rfind("mailto:", 0) != 0)
    return Result<Json>::fail("Only mailto links can be opened.");
  std::vector<std::string> attachments;
  if (draft.attachment) attachments.push_back(*draft.attachment);
  attachments.insert(attachments.end(), draft.extra.begin(), draft.extra.end());
  for (const std::string& path : attachments)
    if (auto checked = check_allowed(allowed, path); !checked)
      return Result<Json>::fail(checked.error());

  if (desktop.compose(xdg_email_argv(draft, attachments))) return Json("attached");
  // The desktop's own reason is in its language and names nothing the user can act on.
  if (!desktop.open_mailto(mailto)) return Result<Json>::fail(kNoMailProgram);
  if (attachments.empty()) return Json("mailto");
  return Json(desktop.put_files_on_clipboard(attachments) ? "mailto-clipboard" : "mailto");
}

Result<Json> mail_draft_command(AppState& app, Args& args, const Call&) {
  DesktopMail desktop(app.shell);
  return mail_draft(app.allowed, args.object<MailDraft>("draft"), args.text("mailto"), desktop);
}

}  // namespace tolvar
