// Command bodies of the sync place and the protected records, all pool rows.
#pragma once

#include "base/result.h"
#include "core/call.h"

namespace tolvar {

struct AppState;
class Args;

// The rows find_sync_places, use_sync_place, pick_sync_folder, sync_load, sync_save, team_load,
// team_save, account_load and account_save: each reads its keys and answers as the store does.
Result<Json> find_sync_places_command(AppState& app, Args& args, const Call& call);
Result<Json> use_sync_place_command(AppState& app, Args& args, const Call& call);
Result<Json> pick_sync_folder_command(AppState& app, Args& args, const Call& call);
Result<Json> sync_load_command(AppState& app, Args& args, const Call& call);
Result<Json> sync_save_command(AppState& app, Args& args, const Call& call);
Result<Json> team_load_command(AppState& app, Args& args, const Call& call);
Result<Json> team_save_command(AppState& app, Args& args, const Call& call);
Result<Json> account_load_command(AppState& app, Args& args, const Call& call);
Result<Json> account_save_command(AppState& app, Args& args, const Call& call);

}  // namespace tolvar
