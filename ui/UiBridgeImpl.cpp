#include "ui/UiBridgeImpl.h"

#include "framework/MsgBox.h"
#include "ui/ShownText.h"

// Each hand-over takes copies: after a cancel the receiver may leave while its
// function still runs (a message box still open), so nothing may point into its frame.

bool CUiBridge::AddReport(const ombrel::DeviceReport& report, const platform::WaitWork* meanwhile) {
  return m_handOver.Run([this, report] { m_table.AddReport(report); }, meanwhile);
}

bool CUiBridge::Clear(const platform::WaitWork* meanwhile) {
  return m_handOver.Run([this] { m_table.Clear(); }, meanwhile);
}

bool CUiBridge::ShowMessage(std::string_view text, const platform::WaitWork* meanwhile) {
  return m_handOver.Run([message = ShownText(text)] { AfxMessageBox(message); }, meanwhile);
}
