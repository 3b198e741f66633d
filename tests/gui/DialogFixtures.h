#pragma once
// The parameter dialog as a double-click on the row of the lab's first terminal fills it.

#include "protocol/Frames.h"
#include "ui/UpdateIP.h"

// That row's parameters: server UDP, odd, 38400. Also what the dialog sends
// when nothing in it is changed.
inline ombrel::ParamSet RowParams() {
  return {{198, 18, 1, 2}, {198, 18, 1, 1}, {255, 255, 255, 0}, 4001, 4002, 0x1A, 2, 5000, {198, 18, 1, 1}};
}

inline void FillAsARow(CUpdateIP& dlg) {
  const ombrel::ParamSet row = RowParams();
  dlg.m_targetAddress = row.newAddress;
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
