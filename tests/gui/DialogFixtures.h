#pragma once
// The parameter dialog as a double-click on the row of the lab's first terminal fills it.

#include "ui/UpdateIP.h"

inline void FillAsARow(CUpdateIP& dlg) {
  dlg.m_targetAddress = {198, 18, 1, 2};
  dlg.m_gateway = {198, 18, 1, 1};
  dlg.m_subnetMask = {255, 255, 255, 0};
  dlg.m_hostAddress = {198, 18, 1, 1};
  dlg.m_tcpPort = 4001;
  dlg.m_udpPort = 4002;
  dlg.m_hostPort = 5000;
  dlg.m_serialParam = 0x1A;
  dlg.m_workModePos = 2;
  dlg.m_parityPos = 1;
  dlg.m_baudPos = 2;
}
