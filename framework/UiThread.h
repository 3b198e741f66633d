#pragma once
// Running work on the UI thread from a worker: the worker hands a function
// over and waits until the UI thread has run it, also while a modal dialog or
// a message box runs there. Called on the UI thread, the function runs at once.
// The hand-over itself is platform::HandOver; this gives it Qt's event loop.

#include <atomic>

#include "platform/HandOver.h"

bool AfxIsUiThread();

using CUiCall = platform::HandedCall;

// A stream of hand-overs that a stop can cut: after Stop(), a hand-over that
// has not started is never run, and every waiter returns false within a few
// milliseconds, also one whose function is still running (a message box the
// operator has not closed): the function then owns copies of what it uses.
class CUiHandOver {
 public:
  // True when `fn` has run to its end. A worker waiting for it does `work` meanwhile.
  bool Run(CUiCall fn, const platform::WaitWork* work = nullptr);
  void Stop() { m_stopped.store(true, std::memory_order_release); }
  bool IsStopped() const { return m_stopped.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> m_stopped{false};
};

// A hand-over that no stop cuts; false only when there is no application to run it.
bool AfxRunOnUiThread(CUiCall fn);

// The hand-over that CUiHandOver and AfxRunOnUiThread use, for a change on
// the UI thread whose observers are told once after a run of hand-overs
// (platform::HandOver::DeferNotice; on the UI thread only).
platform::HandOver& AfxUiHandOver();
