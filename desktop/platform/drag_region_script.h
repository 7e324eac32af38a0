// The page's half of the window's drag regions: a script the shell injects
// at document start into its own pages, in a script world of its own (the
// page's scripts can't see or call its message handler). In an element
// carrying `data-window-drag`:
//
//   - a primary press followed by a move of a few pixels asks the shell to
//     move the window ("drag");
//   - a primary double click asks it to toggle maximised ("maximize").
//
// Presses on buttons, fields, links, labels, images and editable text stay
// the page's own, and so do presses on anything the page's style sheets mark
// `app-region: no-drag` (this web view doesn't apply that property itself,
// so the script reads the page's own style sheets for it), and anything
// inside an element with `data-window-drag="false"`.
#pragma once

namespace marrowind::drag_regions {

inline constexpr const char* kScriptWorld = "marrowind-window";
inline constexpr const char* kMessageHandler = "marrowindWindow";
inline constexpr const char* kDrag = "drag";
inline constexpr const char* kMaximize = "maximize";

// The script's source text.
const char* script_source();

}  // namespace marrowind::drag_regions
