// The hand-over of a call to the main thread: blocking (Synchronize) or
// not (PostToMainThread).
//
// A worker that must run something on the main thread (an event handler, a
// view update) calls Synchronize and waits until the main thread has run it.
// The main thread runs such calls from its event loop and also while it waits
// for a worker to end (WaitServingSynchronize), so a main thread that joins a
// worker never deadlocks against that worker's pending hand-over.
#pragma once

#include <functional>

// True on the thread of the QCoreApplication (or when there is none).
bool IsMainThread();

// Makes, on the main thread, what Synchronize posts to. Called by every
// player's constructor; a Synchronize from a worker before any call makes
// it there too (then the checkers may see its making as unordered).
void PrepareSynchronize();

// Runs Call on the main thread and returns when it has run; an exception it
// raises is raised again here. On the main thread, or without an
// application object, Call runs at once. Owner tags the call for
// ReleaseSynchronizeCallers.
void Synchronize(const std::function<void()>& Call, const void* Owner = nullptr);

// Queues Call for the main thread and returns at once: for work the worker
// need not wait for. It runs in order with the hand-overs queued before and
// after it (a picture handed over later finds it done). On the main thread,
// or without an application object, Call runs at once. An exception it
// raises is logged.
void PostToMainThread(std::function<void()> Call, const void* Owner);
// The queued posts of Owner never run; off the main thread, also waits for
// one of them that is running there. Called before Owner goes.
void DropPostedCalls(const void* Owner);

// Main thread, from inside a hand-over: lets the workers that wait for the
// running calls of Owner go on at once. Used by a close that an event
// handler starts in the middle of a hand-over of the same owner: the close
// waits for those workers, which would otherwise wait for the handler. The
// released calls keep running on the main thread; they must not touch what
// the close frees once it has returned.
void ReleaseSynchronizeCallers(const void* Owner);

// Runs the hand-overs that are waiting. Main thread only.
void CheckSynchronize();

// Main thread: returns when Done() is true, serving hand-overs meanwhile.
// Done is checked at least every few milliseconds and whenever
// WakeSynchronizeWaiters is called.
void WaitServingSynchronize(const std::function<bool()>& Done);

// Wakes a main thread that waits in WaitServingSynchronize.
void WakeSynchronizeWaiters();
