#pragma once
// Dialog templates 130 (parameters) and 132 (MAC address).

#include "framework/DialogTemplate.h"

extern const DialogTemplate kUpdateIPDialog;
extern const DialogTemplate kUpdateMACDialog;
