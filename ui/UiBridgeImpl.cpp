#include "ui/UiBridgeImpl.h"

#include "framework/FrameWnd.h"
#include "framework/MsgBox.h"
#include "ui/ChannelAccess.h"
#include "ui/ShownText.h"

#include <vector>

// Each hand-over takes copies: after a cancel the receiver may leave while its
// function still runs (a message box still open), so nothing may point into its frame.

bool CUiBridge::AddReport(const ombrel::DeviceReport& report) {
  return m_handOver.Run([this, report] { m_table.AddReport(report); });
}

bool CUiBridge::AddReports(std::span<const ombrel::DeviceReport> reports) {
  if (reports.size() == 1) return AddReport(reports.front());
  return m_handOver.Run([this, copies = std::vector(reports.begin(), reports.end())] {
    for (const auto& r : copies) m_table.AddReport(r);
  });
}

bool CUiBridge::Clear() {
  return m_handOver.Run([this] { m_table.Clear(); });
}

bool CUiBridge::QueryOutcome(int error) {
  const bool done = m_handOver.Run([error] {
    if (auto* frame = dynamic_cast<CFrameWnd*>(AfxGetMainWnd()))
      frame->SetIdleMessage(error ? QueryUnsentText(error) : QString());
  });
  // The broadcaster hands over no more before its next query.
  platform::NoteBlocking();
  return done;
}

bool CUiBridge::ShowMessage(std::string_view text) {
  return m_handOver.Run([message = ShownText(text)] { AfxMessageBox(message); });
}
