// The page side of the command bridge and the encoding of what crosses it. Calls and answers
// cross as JSON text: structured values would lose the order of object keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/call.h"

namespace tolvar {

// The script injected at document start into the top frame of the app origin. It defines
// window.__TOLVAR_IPC__ with invoke(name, args) -> Promise, listen(event, handler) -> unlisten,
// and the emit() the host calls for its events. `token` is the document's own
// (shell/page_loads.h): kept out of the page's reach and sent with every call.
std::string bridge_script(std::string_view token);

struct BridgeMessage {
  std::string token;  // the sending document's; empty when the message carried none
  std::string name;
  std::string args;  // JSON text of the argument object
  bool bytes_payload = false;
};

// Reads one message of the page: the document's token, a line feed, the command name, a line
// feed, then the arguments' JSON text (or "bytes" for a raw payload). None when malformed.
std::optional<BridgeMessage> parse_bridge_message(std::string_view text);

// The text the bridge resolves with: {"ok": value} or {"err": "message"}.
std::string encode_reply(const Result<Json>& result);

// The script that hands a host event to the page's listeners.
std::string event_script(std::string_view event, const Json& payload);

}  // namespace tolvar
