// Floods the tool's port from the terminal side of the lab with a hostile mix:
// valid reports, reports with a wrong checksum or a wrong length byte,
// truncated frames, 1500-byte and 65,507-byte datagrams, random bytes, and
// replies that no request asked for, from several source addresses. Sends as
// fast as the socket takes them and prints what went out, one key=value each.
//
//   lab_flood_sender --to ADDR [--port N] --count N [--seed N] [--first-id N] [--from ADDR]...
//   lab_flood_sender --to ADDR [--port N] --report ID       one valid report, identity ID
//
// Every valid report carries its own identity (see IdentityOf), numbered from
// --first-id on, so a test can tell each row from every other and from
// anything the mix must not produce.

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AddressedSocket.h"
#include "platform/Socket.h"
#include "protocol/Frames.h"
#include "tests/lab/FloodMix.h"

namespace {

using namespace ombrel;
using namespace ombrel::flood;

struct Options {
  std::uint32_t to = 0;
  std::uint16_t port = DEVICE_PORT;
  long count = -1;
  long report = -1;
  std::uint64_t seed = 1;
  std::uint32_t firstId = 0;
  std::vector<std::uint32_t> from;
};

[[noreturn]] void Usage(const std::string& why) {
  std::fprintf(stderr,
               "lab_flood_sender: %s\n"
               "usage: lab_flood_sender --to ADDR [--port N]\n"
               "         (--count N [--seed N] [--first-id N] [--from ADDR]... | --report ID)\n",
               why.c_str());
  std::exit(2);
}

long Number(const char* text, const char* what) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (!*text || *end || v < 0) Usage(std::string("bad number for ") + what + ": " + text);
  return v;
}

std::uint32_t Address(const char* text) {
  const std::uint32_t a = platform::inet_addr(text);
  if (a == platform::kInaddrNone) Usage(std::string("bad address: ") + text);
  return a;
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) Usage("missing value after " + std::string(arg));
    const char* value = argv[++i];
    if (arg == "--to") o.to = Address(value);
    else if (arg == "--port") o.port = static_cast<std::uint16_t>(Number(value, "--port"));
    else if (arg == "--count") o.count = Number(value, "--count");
    else if (arg == "--report") o.report = Number(value, "--report");
    else if (arg == "--seed") o.seed = static_cast<std::uint64_t>(Number(value, "--seed"));
    else if (arg == "--first-id") o.firstId = static_cast<std::uint32_t>(Number(value, "--first-id"));
    else if (arg == "--from") o.from.push_back(Address(value));
    else Usage("unknown option " + std::string(arg));
  }
  if (!o.to) Usage("--to is required");
  if ((o.count < 0) == (o.report < 0)) Usage("give either --count or --report");
  return o;
}

// Sends every datagram, retrying the rest of a batch the kernel stopped early;
// a datagram whose own send fails is counted and skipped.
long SendAll(platform::SOCKET s, const std::vector<platform::OutgoingDatagram>& batch) {
  long failed = 0;
  std::size_t done = 0;
  while (done < batch.size()) {
    const int n = platform::SendBatch(s, std::span(batch).subspan(done));
    if (n == platform::SOCKET_ERROR) {
      if (platform::WSAGetLastError() == platform::WSAEINTR) continue;
      ++failed;
      ++done;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  return failed;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  if (platform::WSAStartup(0x0202) != 0) {
    std::fprintf(stderr, "lab_flood_sender: the socket library did not start\n");
    return 1;
  }
  const platform::SOCKET s = platform::OpenDatagramSocket();
  if (s == platform::INVALID_SOCKET) {
    std::fprintf(stderr, "lab_flood_sender: no socket: %d\n", platform::WSAGetLastError());
    return 1;
  }
  const platform::Endpoint to{o.to, platform::HostToNet16(o.port)};

  if (o.report >= 0) {
    const auto frame = ComposeReport(IdentifiedReport(static_cast<std::uint32_t>(o.report)));
    if (platform::sendto(s, frame.data(), frame.size(), to.address, to.port) != static_cast<int>(frame.size())) {
      std::fprintf(stderr, "lab_flood_sender: send failed: %d\n", platform::WSAGetLastError());
      return 1;
    }
    std::printf("sent=1 valid=1\n");
    return 0;
  }

  Mix mix(o.seed, o.firstId);
  Tally tally;
  constexpr std::size_t kBatch = 256;
  std::vector<std::vector<std::uint8_t>> payloads(kBatch);
  std::vector<platform::OutgoingDatagram> batch;
  long failed = 0;
  const auto start = std::chrono::steady_clock::now();
  for (long sent = 0; sent < o.count;) {
    batch.clear();
    for (std::size_t i = 0; i < kBatch && sent < o.count; ++i, ++sent) {
      const Kind kind = mix.Next(payloads[i]);
      tally.Count(kind);
      // Replies come from every source address in turn; none of them was sent a request.
      const std::uint32_t from = o.from.empty() ? 0 : o.from[static_cast<std::size_t>(sent) % o.from.size()];
      batch.push_back({payloads[i].data(), payloads[i].size(), to, from});
    }
    failed += SendAll(s, batch);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s failed=%ld seconds=%.3f rate=%.0f\n", tally.Text().c_str(), failed, seconds,
              seconds > 0 ? static_cast<double>(o.count) / seconds : 0.0);
  platform::closesocket(s);
  return failed ? 1 : 0;
}
