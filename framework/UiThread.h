#pragma once
// Running work on the UI thread from a worker: the worker hands a function
// over and waits until the UI thread has run it, also while a modal dialog or
// a message box runs there. Called on the UI thread, the function runs at once.

#include <atomic>
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

bool AfxIsUiThread();

// A function handed to the UI thread. One that is small (a report and a
// pointer) is kept in place, inside the hand-over's own memory, which each
// worker reuses: a hand-over then moves no heap memory between the threads.
class CUiCall {
 public:
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, CUiCall>>>
  CUiCall(F&& fn) {  // NOLINT(google-explicit-constructor): any callable converts, as to std::function
    using Fn = std::decay_t<F>;
    if constexpr (sizeof(Fn) <= kInPlace && alignof(Fn) <= alignof(std::max_align_t) &&
                  std::is_nothrow_move_constructible_v<Fn>) {
      ::new (static_cast<void*>(m_storage)) Fn(std::forward<F>(fn));
      m_ops = &kInPlaceOps<Fn>;
    } else {
      ::new (static_cast<void*>(m_storage)) Fn*(new Fn(std::forward<F>(fn)));
      m_ops = &kBoxedOps<Fn>;
    }
  }
  CUiCall(CUiCall&& other) noexcept : m_ops(other.m_ops) {
    if (m_ops) m_ops->move(m_storage, other.m_storage);
    other.m_ops = nullptr;
  }
  CUiCall(const CUiCall&) = delete;
  CUiCall& operator=(const CUiCall&) = delete;
  CUiCall& operator=(CUiCall&&) = delete;
  ~CUiCall() {
    if (m_ops) m_ops->destroy(m_storage);
  }

  void operator()() { m_ops->invoke(m_storage); }

 private:
  static constexpr std::size_t kInPlace = 64;
  struct Ops {
    void (*invoke)(void*);
    void (*move)(void* to, void* from);  // leaves `from` destroyed
    void (*destroy)(void*);
  };
  template <typename Fn>
  static constexpr Ops kInPlaceOps{
      [](void* p) { (*static_cast<Fn*>(p))(); },
      [](void* to, void* from) {
        ::new (to) Fn(std::move(*static_cast<Fn*>(from)));
        static_cast<Fn*>(from)->~Fn();
      },
      [](void* p) { static_cast<Fn*>(p)->~Fn(); }};
  template <typename Fn>
  static constexpr Ops kBoxedOps{[](void* p) { (**static_cast<Fn**>(p))(); },
                                 [](void* to, void* from) { ::new (to) Fn*(*static_cast<Fn**>(from)); },
                                 [](void* p) { delete *static_cast<Fn**>(p); }};

  alignas(std::max_align_t) unsigned char m_storage[kInPlace];
  const Ops* m_ops = nullptr;
};

// A stream of hand-overs that a stop can cut: after Stop(), a hand-over that
// has not started is never run, and every waiter returns false within a few
// milliseconds, also one whose function is still running (a message box the
// operator has not closed): the function then owns copies of what it uses.
class CUiHandOver {
 public:
  // True when `fn` has run to its end.
  bool Run(CUiCall fn);
  void Stop() { m_stopped.store(true, std::memory_order_release); }
  bool IsStopped() const { return m_stopped.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> m_stopped{false};
};

// A hand-over that no stop cuts; false only when there is no application to run it.
bool AfxRunOnUiThread(CUiCall fn);

// For a change that the UI thread repeats in hand-overs coming one after the
// other (a row for each report): true when the UI thread runs it straight from
// the hand-overs (not from an event of a loop that a hand-over runs). Then
// `tell(key)` runs once before the UI thread turns to anything else (an event,
// or the end of the hand-overs it runs), so that the change's observers can be
// told once for many. False elsewhere, also on other threads: tell them now.
bool AfxTellAfterHandOvers(void* key, void (*tell)(void*));
// `key` goes away: it is told nothing more.
void AfxForgetTelling(void* key);
