/*
 * Stateless stubs: a show and restore pair leaves nothing to undo.
 */
#include "mediacore/platform/draw/cursor.h"

namespace mediacore {

Cursor* ShowWaitCursor() { return nullptr; }

void RestoreCursor(Cursor* /*previous*/) {}

}  // namespace mediacore
