// The sync place and protected-record rows of the command table: each reads its keys and calls
// the store (sync_store.h).
#include "commands/sync_commands.h"

#include "commands/sync_store.h"
#include "core/app.h"
#include "core/args.h"

namespace tolvar {

Result<Json> find_sync_places_command(AppState&, Args&, const Call&) {
  // Starting as an array makes the answer [] and not null when no drive is found.
  Json answer = Json::array();
  for (const SyncPlace& p : find_sync_places())
    answer.push_back({{"folder", p.folder}, {"kind", p.kind}, {"has_sync", p.has_sync}});
  return answer;
}

// Both lists are handed over because accepting a folder adds it to picked and to allowed; a
// refusal changes neither.
Result<Json> use_sync_place_command(AppState& app, Args& args, const Call&) {
  return use_sync_place(app.picked, app.allowed, args.text("folder"));
}

Result<Json> pick_sync_folder_command(AppState& app, Args& args, const Call&) {
  // choose_folder waits for the user, so this call holds its worker until the dialog is answered.
  return pick_sync_folder(app.picked, app.allowed, args.text("title"), choose_folder);
}

Result<Json> sync_load_command(AppState&, Args&, const Call&) { return sync_load(); }

Result<Json> sync_save_command(AppState& app, Args& args, const Call&) {
  // Only app.picked goes along: saving tests the folder against the list and never adds to it.
  // Either key being null turns the save into a delete.
  return sync_save(app.picked, args.text_or_null("folder"), args.text_or_null("secret"));
}

Result<Json> team_load_command(AppState&, Args&, const Call&) { return team_load(); }

Result<Json> team_save_command(AppState&, Args& args, const Call&) {
  return team_save(args.text_or_null("record"));
}

Result<Json> account_load_command(AppState&, Args&, const Call&) { return account_load(); }

Result<Json> account_save_command(AppState&, Args& args, const Call&) {
  return account_save(args.text_or_null("record"));
}

}  // namespace tolvar
