#include "commands/commands.h"

#include "commands/automation.h"
#include "commands/backup_place.h"
#include "commands/db_commands.h"
#include "commands/dialogs.h"
#include "commands/files.h"
#include "commands/mail.h"
#include "commands/open.h"
#include "commands/sync_commands.h"
#include "commands/system.h"
#include "commands/tray.h"

#include <exception>

namespace tolvar {
namespace {

using T = ArgType;
constexpr Where window = Where::window;
constexpr Where pool = Where::pool;

// The room that owns each body is named at the end of its row. Keys the page never sends (the
// shared state a body takes from `app`) are no keys of a row: a value the page sends under such a
// name is ignored like any other extra key.
std::vector<Command> make_table() {
  // clang-format off
  return {
    {"db_run",              pool,   {{"sql", T::text}, {"params", T::json_array}},   db_run_command},  // db
    {"db_all",              pool,   {{"sql", T::text}, {"params", T::json_array}},   db_all_command},  // db
    {"reveal",              window, {{"path", T::text}},                             reveal_command},  // open
    {"db_open",             window, {{"path", T::text}},                             db_open_command},  // db
    {"db_path",             window, {},                                              db_path_command},  // db
    {"announce",            window, {{"text", T::text}, {"politeness", T::text}},    announce_command},  // system
    {"list_dir",            window, {{"path", T::text}},                             list_dir_command},  // files
    {"open_url",            window, {{"url", T::text}},                              open_url_command},  // open
    {"set_tray",            window, {{"info", T::tray_info}},                        set_tray_command},  // tray
    {"db_check",            pool,   {},                                              db_check_command},  // db
    {"pick_file",           pool,   {{"title", T::text}, {"extensions", T::texts}},  pick_file_command},  // dialogs
    {"sync_load",           pool,   {},                                              sync_load_command},  // sync_commands
    {"sync_save",           pool,   {{"folder", T::text_or_null},
                                     {"secret", T::text_or_null}},                   sync_save_command},  // sync_commands
    {"team_load",           pool,   {},                                              team_load_command},  // sync_commands
    {"team_save",           pool,   {{"record", T::text_or_null}},                   team_save_command},  // sync_commands
    {"copy_file",           pool,   {{"src", T::text}, {"dest", T::text}},           copy_file_command},  // files
    {"open_path",           window, {{"path", T::text}},                             open_path_command},  // open
    {"file_info",           window, {{"path", T::text}},                             file_info_command},  // files
    {"db_restore",          pool,   {{"name", T::text}},                             db_restore_command},  // db
    {"write_text",          pool,   {{"path", T::text}, {"text", T::text}},          write_text_command},  // files
    {"ensure_dir",          window, {{"path", T::text}},                             ensure_dir_command},  // files
    {"mail_draft",          pool,   {{"draft", T::mail_draft}, {"mailto", T::text}}, mail_draft_command},  // mail
    {"db_run_many",         pool,   {{"list", T::statements}},                       db_run_many_command},  // db
    {"db_all_many",         pool,   {{"list", T::statements}},                       db_all_many_command},  // db
    {"pick_folder",         pool,   {{"title", T::text}},                            pick_folder_command},  // dialogs
    {"save_dialog",         pool,   {{"defaultName", T::text},
                                     {"extension", T::text}},                        save_dialog_command},  // dialogs
    {"remove_file",         window, {{"path", T::text}},                             remove_file_command},  // files
    {"backup_place",        window, {},                                              backup_place_command},  // backup_place
    {"set_backdrop",        window, {{"dark", T::boolean},
                                     {"followSystem", T::boolean_or_null}},          set_backdrop_command},  // system
    {"account_load",        pool,   {},                                              account_load_command},  // sync_commands
    {"account_save",        pool,   {{"record", T::text_or_null}},                   account_save_command},  // sync_commands
    {"documents_dir",       window, {},                                              documents_dir_command},  // files
    {"system_locale",       window, {},                                              system_locale_command},  // system
    {"computer_name",       window, {},                                              computer_name_command},  // system
    {"read_file_b64",       pool,   {{"path", T::text}},                             read_file_b64_command},  // files
    {"use_sync_place",      pool,   {{"folder", T::text}},                           use_sync_place_command},  // sync_commands
    {"db_start_empty",      pool,   {},                                              db_start_empty_command},  // db
    {"write_file_b64",      pool,   {{"path", T::text}, {"data", T::text}},          write_file_b64_command},  // files
    {"write_whole_b64",     pool,   {{"path", T::text}, {"data", T::text}},          write_whole_b64_command},  // files
    {"db_check_backup",     pool,   {{"path", T::text}},                             db_check_backup_command},  // db
    {"pick_sync_folder",    pool,   {{"title", T::text}},                            pick_sync_folder_command},  // sync_commands
    {"find_sync_places",    pool,   {},                                              find_sync_places_command},  // sync_commands
    {"start_reads_save",    pool,   {{"plan", T::text}},                             start_reads_save_command},  // db
    {"get_idle_seconds",    window, {},                                              get_idle_seconds_command},  // system
    {"pick_backup_place",   pool,   {{"title", T::text}},                            pick_backup_place_command},  // backup_place
    {"pick_export_folder",  pool,   {{"title", T::text}},                            pick_export_folder_command},  // automation
    {"forget_backup_place", window, {},                                              forget_backup_place_command},  // backup_place
  };
  // clang-format on
}

// Reads the arguments, runs the body and answers. An exception from a body still answers the call,
// so the page's promise never hangs and a worker never ends the process.
void run_command(AppState& app, const Command& command, Call& call) {
  Result<Json> answer = Result<Json>::fail(std::string());
  // A pool call may have waited for a worker while its page was reloaded.
  if (!app.loads.admits(call.load, call.name)) {
    if (call.reply) call.reply(Result<Json>::fail(kPageGone));
    return;
  }
  try {
    auto args = Args::read(call, command.args);
    answer = args ? command.body(app, args.value(), call) : Result<Json>::fail(args.error());
  } catch (const std::exception& e) {
    answer = Result<Json>::fail(std::string(command.name) + " failed: " + e.what());
  }
  if (call.reply) call.reply(std::move(answer));
}

}  // namespace

const std::vector<Command>& command_table() {
  static const std::vector<Command> table = make_table();
  return table;
}

const Command* find_command(std::string_view name) {
  for (const Command& command : command_table())
    if (command.name == name) return &command;
  return nullptr;
}

bool dispatch_command(AppState& app, Call call) {
  const Command* command = find_command(call.name);
  if (command == nullptr) return false;
  if (command->where == Where::window) {
    run_command(app, *command, call);
    return true;
  }
  // The task owns the call; nothing keeps its handle, so nothing can cancel or await it.
  app.pool.spawn(
      [&app, command, call = std::move(call)]() mutable { run_command(app, *command, call); });
  return true;
}

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

Result<Json> not_available_yet(AppState&, Args&, const Call& call) {
  return Result<Json>::fail(call.name + " is not available yet.");
}

}  // namespace tolvar
