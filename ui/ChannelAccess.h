#pragma once
// The channel the dialogs send their change requests through. The application
// installs it once the channel exists; tests install their own.

#include <cstdint>
#include <span>

namespace ombrel {
class Channel;
}

ombrel::Channel* GetDialogChannel();
void SetDialogChannel(ombrel::Channel* channel);

// One change request to `address` (network order) port 5044 through the
// installed channel. Answers the bytes sent, or SOCKET_ERROR with the code in
// WSAGetLastError; without a channel the code is that of a send on no socket.
int SendChangeRequest(std::span<const std::uint8_t> frame, std::uint32_t address);

// The failed send's line on standard output: the error code and a line end.
void ReportSendError();
