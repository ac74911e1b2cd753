#pragma once
// How the user-interface thread waits for work on a worker thread: it goes on
// serving the window system (repaints, the window manager's pings, the
// session manager, timers, close requests) in a local event loop, discards
// keyboard and mouse input instead of keeping it for later, and shows the
// busy cursor.

namespace tolvik {

// Makes every wait for a worker (core/base/worker.h) such a wait. Waits on
// other threads than the application's just block.
void InstallEventLoopWait();

// Gives up the wait in progress, if there is one: its work is cancelled and
// the call that waited raises EAbort. For a window that is closing.
void AbandonWait();

}  // namespace tolvik
