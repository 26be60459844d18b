// Keyboard state from the X server.
#pragma once

namespace lm {

// True when Caps Lock is toggled on: the XKB locked modifiers of the core keyboard
// include Lock. False when there is no X display or no XKB. Uses one connection per
// process, opened on first use and reopened after a failure; calls are serialised, so
// any thread may call it. One round trip to the X server per call.
bool capsLockOn();

}  // namespace lm
