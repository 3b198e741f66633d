#pragma once
// A function handed from a worker to the UI thread. One that is small (a
// report and a pointer) is kept in place, inside the hand-over's own memory,
// which each worker reuses: a hand-over then moves no heap memory between the
// threads.

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace platform {

class HandedCall {
 public:
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, HandedCall>>>
  HandedCall(F&& fn) {  // NOLINT(google-explicit-constructor): any callable converts, as to std::function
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
  HandedCall(HandedCall&& other) noexcept : m_ops(other.m_ops) {
    if (m_ops) m_ops->move(m_storage, other.m_storage);
    other.m_ops = nullptr;
  }
  HandedCall(const HandedCall&) = delete;
  HandedCall& operator=(const HandedCall&) = delete;
  HandedCall& operator=(HandedCall&&) = delete;
  ~HandedCall() {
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

}  // namespace platform
