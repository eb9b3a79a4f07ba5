// Desktop notifications.
//
// This desktop asks nobody for permission: a notification can be shown exactly when a
// notification server answers on the session bus. So the permission state is "granted" then and
// "denied" when there is none; it is never "default" (undecided), and asking for the permission
// only looks again.
#pragma once

#include <string>

#include "base/result.h"

namespace tolvar {

enum class NotifyPermission { granted, denied };

// "granted" or "denied".
const char* permission_text(NotifyPermission p);

// Asks the session bus whether a notification server is there. May wait for the bus (up to its
// own time-out when a server is being started), so keep it off the main loop. Any thread.
NotifyPermission notify_permission();

// Shows one notification under the program's name. Fails with a sentence when there is no
// notification server or it refuses. Any thread; waits for the server's answer.
Status show_notification(const std::string& title, const std::string& body);

}  // namespace tolvar
