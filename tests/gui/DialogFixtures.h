#pragma once
// The parameter dialog as a double-click on the sample terminal's row fills it
// (server UDP, odd, 57600); unchanged, it sends sample::Params().

#include "protocol/Frames.h"
#include "tests/support/SampleReport.h"
#include "ui/UpdateIP.h"

inline void FillAsARow(CUpdateIP& dlg) {
  const ombrel::ParamSet row = ombrel::sample::Params();
  dlg.m_targetAddress = row.address;
  dlg.m_gateway = row.gateway;
  dlg.m_subnetMask = row.subnetMask;
  dlg.m_hostAddress = row.hostAddress;
  dlg.m_tcpPort = row.tcpPort;
  dlg.m_udpPort = row.udpPort;
  dlg.m_hostPort = row.hostPort;
  dlg.m_serialParam = row.serialParam;
  dlg.m_workModePos = row.workMode;
  dlg.m_parityPos = ombrel::ParityPosition(row.serialParam);
  dlg.m_baudPos = ombrel::BaudPosition(row.serialParam);
}
