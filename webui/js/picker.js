// The strategy picker's entry points for the chrome. The sheet itself comes
// with the picker; until then neither call opens anything.

// Called on every repaint while connected: opens the sheet once per
// episode of the bot waiting for a strategy.
export function maybeShowPicker() {}

// Opens the sheet now ("Choose Strategy").
export function openPicker() {}
