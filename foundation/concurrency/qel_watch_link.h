#pragma once
// What the runnables ask of the watch-link lock (qel_watched.cpp) beyond the
// watched objects' own operations.
#include "foundation/concurrency/qel_watched.h"

// Notifies the object the record watches (nothing when detached). The
// watch-link lock is held from the look-up until the notification has its
// place in the object's list, so that an object destroyed on another thread
// meanwhile is either not found or not freed before its walk can tell (its
// release waits for the lock); the lock is still let go around each
// watcher's call. A posted event's delivery uses it.
void qel_notify_watched(const QelWatcherBase& record, const QelWatcherEvent& event);
