#pragma once
// Dialog templates IDD_UPDATEIP (parameters) and IDD_UPDATEMAC (MAC address).

#include "framework/DialogTemplate.h"

extern const DialogTemplate kUpdateIPDialog;
extern const DialogTemplate kUpdateMACDialog;
