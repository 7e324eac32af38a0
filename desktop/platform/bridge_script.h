// The page's half of the bridge: the script the shell injects at document
// start into its own pages. It defines `window.marrowind`:
//
//   core.invoke(name, args) / invoke(name, args)
//       posts {"cmd", "args"} as JSON text to the message handler and
//       resolves to the command's reply, parsed from its compact JSON, or
//       rejects with the shell's sentence as a bare string;
//   event.listen(name, handler)
//       resolves to the function that ends the subscription; the handler is
//       called with {event, id, payload} for each event of that name.
//
// Events arrive through the delivery function named below, which the shell
// calls with the event's name and payload.
//
// It also marks the document element with the attribute data-in-app, so that
// the page's style sheet knows from the first frame that it is in the window
// (its opening look there is the start-up splash, not the connect gate).
#pragma once

namespace marrowind::bridge {

inline constexpr const char* kMessageHandler = "marrowind";
inline constexpr const char* kDeliverFunction = "__marrowindDeliver";

// The script's source text.
const char* script_source();

}  // namespace marrowind::bridge
