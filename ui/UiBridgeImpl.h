#pragma once
// The channel's way to the windows: each report, clear and message runs on the
// UI thread while the receiver waits, also under an open modal dialog or
// message box; Cancel() cuts every pending and later hand-over.

#include "channel/Channel.h"
#include "framework/UiThread.h"
#include "table/DeviceTable.h"

class CUiBridge final : public ombrel::UiBridge {
 public:
  explicit CUiBridge(ombrel::DeviceTable& table) : m_table(table) {}

  bool AddReport(const ombrel::DeviceReport& report) override;
  // One hand-over for all: a burst's rows cost one crossing of the threads.
  bool AddReports(std::span<const ombrel::DeviceReport> reports) override;
  bool Clear() override;
  bool ShowMessage(std::string_view text) override;
  // In the main window's message pane, until a query goes out again.
  bool QueryOutcome(int error) override;
  // The UI thread then turns to its events (the last rows' paint) at once.
  void ReceiverWaits() override { platform::NoteBlocking(); }
  void ReceiverWaitsAfterNext() override { platform::NoteBlockingAfterNext(); }
  void Cancel() override { m_handOver.Stop(); }

 private:
  ombrel::DeviceTable& m_table;
  CUiHandOver m_handOver;
};
