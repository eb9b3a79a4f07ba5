// The shell's own facilities that the page calls by "plugin:<plugin>|<command>" names: HTTP
// fetch, notifications, global shortcuts and event subscription, limited by the capability of
// the main window (shell/capability.h). A name the capability does not grant is refused with
// "{name} not allowed" before anything runs; a granted command this host does not provide
// answers "{name} is not available on this system.".
//
// The page calls them like the named commands: window.__TOLVAR_IPC__.invoke(name, args) with one
// JSON object of arguments; the promise resolves with the JSON answer or rejects with a plain
// message string. A missing or mistyped argument is refused as
//   invalid args `{key}` for command `{name}`: {reason}
// with the reasons of args.h. Keys not listed are ignored.
//
// ---- plugin:http (every URL, also each redirect hop, must be admitted by fetch_scope()) -------
//
//   plugin:http|fetch            {url: string, method?: string = "GET",
//                                 headers?: [[name, value], ...] | {name: value, ...},
//                                 body?: string | null}
//                                -> number: the request id. The request starts at once. Rejects,
//                                   sending nothing, for a URL outside the scope (the message
//                                   names only its origin), a malformed URL, method or header,
//                                   or a body on GET or HEAD.
//   plugin:http|fetch_send       {rid: number}
//                                -> {status: number, statusText: string, url: string (after the
//                                   last redirect), headers: [[name, value], ...]}
//                                   once the last redirect is followed. Rejects when the request
//                                   cannot be performed (no connection, a refused certificate, a
//                                   redirect out of scope, too many redirects, cancelled); the
//                                   request is closed then. An HTTP error status is an ordinary
//                                   answer.
//   plugin:http|fetch_read_body  {rid: number}
//                                -> {data: string (base64 of the next bytes, at most 64 KiB),
//                                   done: false}, and at the end {data: "", done: true}, which
//                                   closes the request. Waits for the head when it has not come.
//   plugin:http|fetch_cancel     {rid: number} -> null. Stops the request; pending fetch_send and
//                                   fetch_read_body calls reject with "The request was
//                                   cancelled.".
//   plugin:http|fetch_cancel_body {rid: number} -> null. Drops the rest of the body and closes
//                                   the request.
//   A closed or unknown id rejects with "The request {rid} is not open.".
//
// ---- plugin:notification -------------------------------------------------------------------
//
//   plugin:notification|permission_state      {} -> "granted" | "denied"
//   plugin:notification|request_permission    {} -> "granted" | "denied"
//   plugin:notification|is_permission_granted {} -> true | false
//   plugin:notification|notify                {title: string, body?: string = ""} -> null
//   This desktop has no permission prompt: "granted" exactly when a notification server is
//   present, so the state is never "default". notify rejects with a sentence when the
//   notification cannot be shown.
//
// ---- plugin:global-shortcut ----------------------------------------------------------------
//
//   plugin:global-shortcut|register       {shortcuts: [string, ...]} -> null. All or nothing:
//                                          when one accelerator cannot be taken (invalid text,
//                                          already registered, held by another program, or no
//                                          global keys on this desktop) the call rejects with
//                                          that sentence and none of the list stays registered.
//   plugin:global-shortcut|unregister     {shortcuts: [string, ...]} -> null; texts that are
//                                          not registered are passed over.
//   plugin:global-shortcut|unregister_all {} -> null
//   plugin:global-shortcut|is_registered  {shortcut: string} -> true | false
//   Accelerators are written as "Ctrl+Alt+T" (os/shortcut.h); spellings of the same combination
//   are the same shortcut. Each key event of a registered shortcut reaches the page as the host
//   event kShortcutEvent ("global-shortcut") with the payload
//     {shortcut: the text as registered, state: "Pressed" | "Released"}
//   which __TOLVAR_IPC__.listen("global-shortcut", handler) receives as {event, payload}. The X11
//   grab reports presses only, so this host sends "Pressed" alone.
//
// ---- plugin:event --------------------------------------------------------------------------
//
//   plugin:event|listen   {event: string} -> number: a listener id. Host events reach the
//                          page's __TOLVAR_IPC__.listen handlers whether or not this was called;
//                          it is kept for callers that register with the host.
//   plugin:event|unlisten {event: string, eventId: number} -> null
//   plugin:event|emit     {event: string, payload?: any = null} -> null: delivers the event to
//                          the page's own listeners of that name.
//   plugin:event|emit_to  {target: string, event: string, payload?: any} -> null: the same when
//                          target is "main" (the only window); nothing otherwise.
//   An event name is letters, digits, "-", "/", ":" and "_", not empty.
//
// ---- plugin:app ----------------------------------------------------------------------------
//
//   plugin:app|name {} -> "Tolvar";  plugin:app|version {} -> "1.0.2";
//   plugin:app|identifier {} -> "app.tolvar.desktop"
#pragma once

#include "core/app.h"
#include "core/call.h"

namespace tolvar {

// The host event that carries global shortcut key events to the page.
inline constexpr const char* kShortcutEvent = "global-shortcut";

// True when `name` has the "plugin:" form; such calls never reach the command table.
bool is_plugin_call(std::string_view name);

// Answers one plugin call exactly once: refused when the capability does not grant it. Main loop
// only (global shortcuts grab keys there); answers may come later from other threads.
void dispatch_plugin(AppState& app, Call call);

}  // namespace tolvar
