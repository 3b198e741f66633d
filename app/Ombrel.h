#pragma once
// The application: its one static object, and the objects that live for the
// whole run beside it.

#include "framework/WinApp.h"

namespace ombrel {
class Channel;
class DeviceTable;
}  // namespace ombrel

class COmbrelApp : public CWinApp {
 public:
  bool InitInstance() override;

 protected:
  void OnAppAbout();

  DECLARE_MESSAGE_MAP()
};

extern COmbrelApp theApp;

ombrel::DeviceTable& AppDeviceTable();
ombrel::Channel& AppChannel();
