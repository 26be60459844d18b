// Names shared by the browser process and the web process extension. Both sides include
// this header; a change here must be made on both sides at once (they build together).
#pragma once

namespace lm::shell::messages {

// Web process -> view: focused element became editable or not. Parameter: "b".
inline constexpr const char* kFocusedNodeChanged = "ClientRenderer.FocusedNodeChanged";
// Web process -> view: the page has come to hold, or no longer holds, a document that is not
// local (its main document or a frame's). Parameter: "b".
inline constexpr const char* kPageMixed = "LocalPageMixed";
// Web process -> view, when the view's page is made in a web process: the process id. Parameter: "x".
inline constexpr const char* kPageProcess = "LocalPageProcess";
// View -> web process: the page's main document may load from this file address (without its
// fragment) once, though the process is mixed: the page reloads in place. Parameter: "s".
inline constexpr const char* kReloadInPlace = "LocalPageReloadInPlace";
// View -> web process: the process is about to be ended. The reply (empty) leaves once
// everything the page did before the message has been handed on (its storage writes). No parameter.
inline constexpr const char* kProcessEnding = "LocalPageProcessEnding";
// Web process -> view: a window.cefQuery call. Parameters: "(tsb)" query id, request,
// persistent. Reply: "(bis)" success, error code, text.
inline constexpr const char* kQuery = "cefQuery";
// Web process -> view: window.cefQueryCancel. Parameter: "t" query id.
inline constexpr const char* kQueryCancel = "cefQueryCancel";

// Initialisation data the browser process hands every web process: "(sssb)" program name
// (selects the script object's table), crash dump file name, local prefix, and whether every
// file:// load is refused (the content rules that guard local files are not in place).
inline constexpr const char* kInitDataFormat = "(sssb)";

// Private URI scheme that serves the local archive; the local prefix is rewritten onto it
// with the rest of the address unchanged.
inline constexpr const char* kLocalScheme = "lmlocal";

}  // namespace lm::shell::messages
