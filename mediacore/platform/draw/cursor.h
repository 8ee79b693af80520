#pragma once
// The pointer shape shown over the process's windows.

namespace mediacore {

class Cursor;  // opaque; null means "no cursor"

// Shows the system's wait cursor and returns the one it replaces. The engine
// shows no window of its own outside the setup dialog, so on this platform
// there is no pointer to change: both calls do nothing and the previous cursor
// is null.
Cursor* ShowWaitCursor();
void RestoreCursor(Cursor* previous);

}  // namespace mediacore
