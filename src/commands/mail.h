// mail_draft: an e-mail with its files put in front of the user in the mail program, or, when no
// mail program takes it, the page's mailto link opened instead with the files on the clipboard.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "core/args.h"
#include "core/call.h"

namespace tolvar {

struct AppState;
struct Allowed;
class MailDesktop;

inline constexpr const char* kNoMailProgram = "No mail program opened the draft.";

// xdg-email's argument vector for the draft. Every address is its own element after "--to" or
// "--cc" (an empty one is left out), so no address, whatever it holds, can be read as an option;
// each attachment follows "--attach" as the page sent it. Subject and body travel percent-encoded
// in a trailing "mailto:?subject=..&body=.." element, line feeds as CR LF.
std::vector<std::string> xdg_email_argv(const MailDraft& draft,
                                        const std::vector<std::string>& attachments);

// The mailto link must start with "mailto:" ("Only mailto links can be opened."), and every
// attachment (`attachment`, then `extra`) must pass the allow-list (its refusal is the answer);
// nothing is started before both hold. Then:
//   "attached"          the mail program took the draft with its files;
//   "mailto"            it did not, and the link was opened (no files, or no clipboard);
//   "mailto-clipboard"  the link was opened and the files were put on the clipboard.
// When the link cannot be opened either, the answer is kNoMailProgram. "cancelled" is never
// answered: the mail program does not tell whether the user sent the draft or threw it away.
Result<Json> mail_draft(const Allowed& allowed, const MailDraft& draft, const std::string& mailto,
                        MailDesktop& desktop);

// Command body of the mail_draft row.
Result<Json> mail_draft_command(AppState& app, Args& args, const Call& call);

}  // namespace tolvar
