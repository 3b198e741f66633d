#pragma once
// A UiBridge for channel tests: records every call in order with the time it
// was made, and can hold calls of one kind until released, to test a stop
// that comes while the receiver waits on the UI.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "channel/Channel.h"

namespace ombrel::lab {

using Clock = std::chrono::steady_clock;

class RecordingBridge : public UiBridge {
 public:
  enum class Kind { kReport, kClear, kMessage, kLine, kQueryOutcome };
  struct Event {
    Kind kind;
    DeviceReport report{};
    std::string text{};  // the message, the diagnostic line, or the query's error code
    Clock::time_point at{};
  };

  bool AddReport(const DeviceReport& report) override { return Call({Kind::kReport, report}); }
  bool Clear() override { return Call({Kind::kClear}); }
  bool ShowMessage(std::string_view text) override {
    return Call({Kind::kMessage, {}, std::string(text)});
  }
  bool QueryOutcome(int error) override { return Call({Kind::kQueryOutcome, {}, std::to_string(error)}); }
  // Notes how many calls came before the receiver last said it waits for the network.
  void ReceiverWaits() override {
    std::lock_guard lock(m_mutex);
    m_eventsAtWait = m_events.size();
    m_cv.notify_all();
  }
  // And how many came before it said so ahead of its last change.
  void ReceiverWaitsAfterNext() override {
    std::lock_guard lock(m_mutex);
    m_eventsAtWaitAfterNext = m_events.size();
  }
  void Cancel() override {
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    m_cv.notify_all();
  }

  // Records the channel's diagnostic lines among the calls.
  DiagnosticSink Sink() {
    return [this](std::string_view text) { Record({Kind::kLine, {}, std::string(text)}); };
  }

  // Calls of `kind` wait, counted as held, until Release() or Cancel().
  void Hold(Kind kind) {
    std::lock_guard lock(m_mutex);
    m_hold = kind;
  }
  void Release() {
    std::lock_guard lock(m_mutex);
    m_hold.reset();
    m_cv.notify_all();
  }

  // Runs in ShowMessage on the caller's thread, before the message counts as shown.
  void OnMessage(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(m_mutex);
    m_onMessage = std::move(hook);
  }

  bool WaitHeld(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, limit, [this] { return m_heldNow > 0; });
  }
  bool WaitForEvents(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, limit, [&] { return m_events.size() >= count; });
  }

  // Waits until `done` holds for the calls so far.
  bool WaitUntil(const std::function<bool(const std::vector<Event>&)>& done, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, limit, [&] { return done(m_events); });
  }

  // The receiver said it waits for the network after the first `count` calls.
  bool WaitForReceiverWaitAfter(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, limit, [&] { return m_eventsAtWait && *m_eventsAtWait >= count; });
  }

  std::optional<std::size_t> EventsAtWaitAfterNext() const {
    std::lock_guard lock(m_mutex);
    return m_eventsAtWaitAfterNext;
  }

  std::vector<Event> Events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }
  int Refused() const {
    std::lock_guard lock(m_mutex);
    return m_refused;
  }

 private:
  bool Call(Event e) {
    std::unique_lock lock(m_mutex);
    if (m_hold == e.kind) {
      ++m_heldNow;
      m_cv.notify_all();
      m_cv.wait(lock, [&] { return m_cancelled || m_hold != e.kind; });
      --m_heldNow;
    }
    if (m_cancelled) {
      ++m_refused;
      return false;
    }
    if (e.kind == Kind::kMessage && m_onMessage) {
      const auto hook = m_onMessage;
      lock.unlock();
      hook(e.text);
      lock.lock();
    }
    AppendLocked(std::move(e));
    return true;
  }
  void Record(Event e) {
    std::lock_guard lock(m_mutex);
    AppendLocked(std::move(e));
  }
  void AppendLocked(Event e) {
    e.at = Clock::now();
    m_events.push_back(std::move(e));
    m_cv.notify_all();
  }

  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<Event> m_events;
  std::optional<Kind> m_hold;
  std::optional<std::size_t> m_eventsAtWait;
  std::optional<std::size_t> m_eventsAtWaitAfterNext;
  int m_heldNow = 0;
  bool m_cancelled = false;
  int m_refused = 0;
  std::function<void(const std::string&)> m_onMessage;
};

}  // namespace ombrel::lab
