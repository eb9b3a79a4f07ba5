// The command bridge: the page's side of it, the encoding of what crosses it, and the protocol the
// window's web view carries (BridgeProtocol). Calls and answers cross as JSON text: structured
// values would lose the order of object keys.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/call.h"
#include "core/page_loads.h"

namespace tolvar {

// The script injected at document start into the top frame of the app origin. It defines
// window.__TOLVAR_IPC__ with invoke(name, args) -> Promise, listen(event, handler) -> unlisten,
// and the emit() the host calls for its events. `token` is the document's own
// (core/page_loads.h): kept out of the page's reach and sent with every call.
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

// The bridge's protocol, whatever web view carries it: each document's token and script, which
// message becomes which call, the one answer of each call, and the host's events. The engine (the
// window's web view) supplies only its own calls, the *_impl hooks, and hands in each message.
// Main loop only, unless said otherwise.
class BridgeProtocol {
 public:
  // One message of the page as the engine received it. The engine answers it through exactly one
  // of the two, on the main loop: resolve with the answer's text, reject with an error message.
  struct Message {
    bool from_app_origin = false;    // the sending view shows a page of the app origin
    std::optional<std::string> text;  // none when the page sent something other than a string
    std::function<void(const std::string& text)> resolve;
    std::function<void(const char* message)> reject;
  };

  // `loads` outlives the protocol. `on_call` receives every call of the live load and must answer
  // through call.reply.
  BridgeProtocol(PageLoads& loads, std::function<void(Call)> on_call)
      : loads_(loads), on_call_(std::move(on_call)) {}
  virtual ~BridgeProtocol() = default;
  BridgeProtocol(const BridgeProtocol&) = delete;
  BridgeProtocol& operator=(const BridgeProtocol&) = delete;

  // A navigation of the app origin is about to start: a new token in a new bridge script, for the
  // document it will create.
  void navigating();
  // A load committed: its document, made with the newest token, is the live one.
  void committed();
  // Only the page of our own origin may speak to the host: anything else is refused ("Refused."),
  // a message that does not read ("Malformed call."), and a call of a load that is no longer the
  // live one answered kPageGone at once. The rest goes to on_call, answered once, on the main
  // loop, whoever answers from whichever thread, and only while its load is still the live one
  // (an answer that comes later is dropped). The message's resolve, with all it holds, is
  // released on the main loop too, whichever thread lets go of the call last.
  void receive(Message message);
  // Delivers a host event to the page's listeners. Any thread.
  void send_event(std::string_view event, const Json& payload);

 protected:
  // Replaces the bridge script for the documents made from now on.
  virtual void set_script_impl(const std::string& script) = 0;
  // Runs a script in the live document; nothing when the view is gone.
  virtual void eval_impl(const std::string& script) = 0;
  // The top-level window that calls come from (Call::window).
  virtual void* window_impl() = 0;

 private:
  PageLoads& loads_;
  std::function<void(Call)> on_call_;
};

}  // namespace tolvar
