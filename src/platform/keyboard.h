// Keyboard state from the X server.
#pragma once

namespace lm {

// True when Caps Lock is toggled on: the XKB locked modifiers of the core keyboard
// include Lock. False when there is no X display or no XKB.
// One connection per process, opened on first use (one round trip for the state), then
// kept current by XKB state events, so a call costs no round trip; reopened when the
// server connection breaks. Calls are serialised: any thread may call it.
bool capsLockOn();

}  // namespace lm
