// Where a change request may go: the one-host rule against the local subnets,
// and which interface a terminal was last heard on.
#include <gtest/gtest.h>

#include <vector>

#include "channel/Destination.h"

namespace ombrel {
namespace {

std::uint32_t A(const char* dotted) { return platform::inet_addr(dotted); }

TEST(Destination, OnlyOneHostIsAccepted) {
  const std::vector<platform::LocalSubnet> subnets{
      {A("198.18.1.1"), A("255.255.255.0")},
      {A("10.1.2.3"), A("255.255.0.0")},
      {A("198.19.9.1"), A("255.255.255.254")},  // a /31: no broadcast address
      {A("198.19.8.1"), A("255.255.255.255")},  // a /32: none either
  };
  const struct {
    const char* address;
    Refusal expected;
  } cases[] = {
      {"198.18.1.2", Refusal::kNone},
      {"198.19.5.7", Refusal::kNone},  // in no local subnet: a terminal at its factory address
      {"198.18.1.255", Refusal::kSubnetBroadcast},
      {"10.1.255.255", Refusal::kSubnetBroadcast},
      {"198.18.2.255", Refusal::kNone},  // a .255 outside every local /24 may be a host
      {"198.19.9.1", Refusal::kNone},
      {"198.19.8.1", Refusal::kNone},
      {"0.0.0.0", Refusal::kNotOneHost},
      {"0.1.2.3", Refusal::kNotOneHost},
      {"127.0.0.1", Refusal::kNotOneHost},
      {"127.255.0.9", Refusal::kNotOneHost},
      {"224.1.2.3", Refusal::kNotOneHost},
      {"239.255.255.250", Refusal::kNotOneHost},
      {"240.0.0.1", Refusal::kNotOneHost},
      {"255.255.255.255", Refusal::kNotOneHost},
      {"223.255.255.254", Refusal::kNone},
      {"1.0.0.0", Refusal::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(RefusalOf(A(c.address), subnets), c.expected);
  }
}

TEST(Destination, AddressClassesAtTheirEdges) {
  const struct {
    Ipv4 address;
    AddressClass expected;
  } cases[] = {
      {{0, 0, 0, 0}, AddressClass::kThisNetwork},
      {{0, 1, 2, 3}, AddressClass::kThisNetwork},
      {{0, 255, 255, 255}, AddressClass::kThisNetwork},
      {{1, 0, 0, 0}, AddressClass::kHost},
      {{126, 255, 255, 255}, AddressClass::kHost},
      {{127, 0, 0, 1}, AddressClass::kLoopback},
      {{127, 255, 255, 255}, AddressClass::kLoopback},
      {{128, 0, 0, 0}, AddressClass::kHost},
      {{223, 255, 255, 255}, AddressClass::kHost},
      {{224, 0, 0, 0}, AddressClass::kMulticast},
      {{239, 255, 255, 255}, AddressClass::kMulticast},
      {{240, 0, 0, 0}, AddressClass::kReserved},
      {{255, 255, 255, 254}, AddressClass::kReserved},
      {{255, 255, 255, 255}, AddressClass::kLimitedBroadcast},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.address));
    EXPECT_EQ(ClassOf(c.address), c.expected);
  }
}

TEST(Destination, ANewAddressMustBeAHostOfItsSubnet) {
  using P = NewAddressProblem;
  constexpr Ipv4 k24{255, 255, 255, 0};
  const struct {
    const char* name;
    Ipv4 address, mask;
    NewAddressChanges changed;
    P expected;
  } cases[] = {
      {"a host", {198, 18, 1, 20}, k24, {}, P::kNone},
      {"0.0.0.0/8 beyond 0.0.0.0", {0, 1, 2, 3}, {255, 0, 0, 0}, {}, P::kNotOneHost},
      {"loopback", {127, 0, 0, 1}, {255, 0, 0, 0}, {}, P::kNotOneHost},
      {"the limited broadcast", {255, 255, 255, 255}, k24, {}, P::kNotOneHost},
      {"the network address", {198, 18, 1, 0}, k24, {}, P::kNetworkAddress},
      {"the broadcast address", {198, 18, 1, 255}, k24, {}, P::kBroadcastAddress},
      {"a .255 host of a /16", {10, 1, 0, 255}, {255, 255, 0, 0}, {}, P::kNone},
      {"a /31 has neither", {10, 0, 0, 0}, {255, 255, 255, 254}, {}, P::kNone},
      {"a /32 has neither", {10, 0, 0, 0}, {255, 255, 255, 255}, {}, P::kNone},
      {"a mask with a hole", {198, 18, 1, 20}, {255, 0, 255, 0}, {}, P::kMaskNotContiguous},
      // Only what changed is judged: a terminal's own odd values can be sent back.
      {"an unchanged odd address", {0, 1, 2, 3}, k24, {false, true}, P::kNone},
      {"an unchanged odd mask", {198, 18, 1, 20}, {255, 0, 255, 0}, {true, false}, P::kNone},
      {"nothing changed", {198, 18, 1, 255}, k24, {false, false}, P::kNone},
      {"a new mask makes the kept address a broadcast", {198, 18, 1, 7}, {255, 255, 255, 248}, {false, true},
       P::kBroadcastAddress},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckNewAddress(c.address, c.mask, c.changed), c.expected);
  }
}

std::vector<std::uint8_t> Report(Ipv4 address, bool valid = true) {
  DeviceReport r;
  r.params.address = address;
  auto f = ComposeReport(r);
  if (!valid) f[37] ^= 1;
  return {f.begin(), f.end()};
}

platform::Endpoint From(const char* dotted, unsigned interface) { return {A(dotted), 0, interface}; }

TEST(ArrivalBook, TheLatestReportCarryingTheAddressDecidesThenTheLatestSender) {
  ArrivalBook book;
  EXPECT_EQ(book.InterfaceOf(A("198.19.5.7")), 0u);  // never heard: routed

  // A terminal answering from another address than the one it reports.
  book.Note(Report({198, 19, 5, 7}), From("198.18.1.77", 2));
  EXPECT_EQ(book.InterfaceOf(A("198.19.5.7")), 2u);
  EXPECT_EQ(book.InterfaceOf(A("198.18.1.77")), 2u);  // heard from, as a sender

  // The latest report wins, also when it came from elsewhere.
  book.Note(Report({198, 19, 5, 7}), From("198.19.5.7", 3));
  EXPECT_EQ(book.InterfaceOf(A("198.19.5.7")), 3u);

  // A sender's other datagrams do not outrank a report carrying the address.
  book.Note(std::vector<std::uint8_t>{0x90, 0x04, 0x05, 0x01, 0x3a}, From("198.19.5.7", 4));
  EXPECT_EQ(book.InterfaceOf(A("198.19.5.7")), 3u);

  // A report that fails its test names no address; its sender was still heard.
  book.Note(Report({198, 19, 6, 6}, false), From("198.18.1.50", 5));
  EXPECT_EQ(book.InterfaceOf(A("198.19.6.6")), 0u);
  EXPECT_EQ(book.InterfaceOf(A("198.18.1.50")), 5u);

  // Without the interface the system did not say where: nothing learnt.
  book.Note(Report({198, 19, 5, 7}), From("198.19.5.7", 0));
  EXPECT_EQ(book.InterfaceOf(A("198.19.5.7")), 3u);
}

TEST(ChooseRoute, ByMacOnlyWhereSeveralTerminalsShareTheAddress) {
  const Mac a{2, 0, 0, 0, 0, 1}, b{2, 0, 0, 0, 0, 2}, c{2, 0, 0, 0, 0, 3};
  const struct {
    const char* name;
    std::vector<Mac> macs;
    std::optional<Mac> meant;
    bool canSendByMac;
    Refusal refusal;
    Way way;
  } cases[] = {
      {"nobody heard there", {}, a, true, Refusal::kNone, Way::kByAddress},
      {"one terminal", {a}, a, true, Refusal::kNone, Way::kByAddress},
      {"one terminal, no right", {a}, a, false, Refusal::kNone, Way::kByAddress},
      {"one terminal, blank dialog", {a}, std::nullopt, false, Refusal::kNone, Way::kByAddress},
      {"five, the row's MAC", {a, b, c, b, c}, a, true, Refusal::kNone, Way::kByMac},
      {"two, no right", {a, b}, a, false, Refusal::kSharedNeedsRight, Way::kByAddress},
      {"two, blank dialog", {a, b}, std::nullopt, true, Refusal::kSharedUnknownMac, Way::kByAddress},
      {"the meant MAC twice", {a, b, a}, a, true, Refusal::kSameMacTwice, Way::kByAddress},
      {"one MAC twice, blank dialog", {a, a}, std::nullopt, true, Refusal::kSameMacTwice, Way::kByAddress},
      {"others twice, the meant alone", {b, a, b}, a, true, Refusal::kNone, Way::kByMac},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    const Route r = ChooseRoute(t.macs, t.meant, t.canSendByMac);
    EXPECT_EQ(r.refusal, t.refusal);
    if (r.refusal == Refusal::kNone) {
      EXPECT_EQ(r.way, t.way);
    }
  }
}

TEST(ArrivalBook, AMacIsFoundWhereItsReportCame) {
  ArrivalBook book;
  DeviceReport one, two;
  one.params.address = two.params.address = {198, 18, 0, 7};
  one.mac = {2, 0, 0, 0, 0, 1};
  two.mac = {2, 0, 0, 0, 0, 2};
  const auto frame = ComposeReport(one);
  book.Note(std::span<const std::uint8_t>(frame), platform::Endpoint{A("198.18.0.7"), 0, 4});
  book.Note(platform::Endpoint{A("198.18.0.7"), 0, 9}, two);
  EXPECT_EQ(book.InterfaceOf(one.mac, A("198.18.0.7")), 4u);
  EXPECT_EQ(book.InterfaceOf(two.mac, A("198.18.0.7")), 9u);
  // A MAC never heard goes where its address was last heard.
  EXPECT_EQ(book.InterfaceOf(Mac{2, 0, 0, 0, 0, 3}, A("198.18.0.7")), 9u);
}

// Reports as the receiver notes them: (MAC, the address it carries, where it came from, the interface).
struct Heard {
  Mac mac;
  const char* reported;
  const char* from;
  unsigned interface;
};

void NoteAll(ArrivalBook& book, std::span<const Heard> heard) {
  for (const Heard& h : heard) {
    DeviceReport r;
    r.mac = h.mac;
    platform::AddressToBytes(A(h.reported), r.params.address.data());
    book.Note(From(h.from, h.interface), r);
  }
}

TEST(ArrivalBook, MacsAtAnAddressOnceEachInTheOrderFirstHeard) {
  const Mac a{2, 0, 0, 0, 0, 1}, b{2, 0, 0, 0, 0, 2}, c{2, 0, 0, 0, 0, 3};
  const struct {
    const char* name;
    std::vector<Heard> heard;
    std::vector<Mac> at7, at8;
  } cases[] = {
      {"nobody", {}, {}, {}},
      {"one terminal, heard again", {{a, "198.18.0.7", "198.18.0.7", 1}, {a, "198.18.0.7", "198.18.0.7", 1}}, {a}, {}},
      {"three at one address, repeats among them",
       {{b, "198.18.0.7", "198.18.0.7", 1},
        {a, "198.18.0.7", "198.18.0.7", 1},
        {b, "198.18.0.7", "198.18.0.7", 1},
        {c, "198.18.0.7", "198.18.0.7", 1},
        {a, "198.18.0.7", "198.18.0.7", 1}},
       {b, a, c},
       {}},
      // The neighbour table may still send to the old address's holder.
      {"a terminal that moved counts at both", {{a, "198.18.0.7", "198.18.0.7", 1}, {a, "198.18.0.8", "198.18.0.8", 1}},
       {a},
       {a}},
      {"carried, not sent from", {{a, "198.18.0.8", "198.18.1.77", 2}, {b, "198.18.0.7", "198.18.0.8", 2}}, {b}, {a}},
      {"no interface: nothing learnt", {{a, "198.18.0.7", "198.18.0.7", 0}, {b, "198.18.0.7", "198.18.0.7", 3}}, {b}, {}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    ArrivalBook book;
    NoteAll(book, t.heard);
    EXPECT_EQ(book.MacsHeardAt(A("198.18.0.7")), t.at7);
    EXPECT_EQ(book.MacsHeardAt(A("198.18.0.8")), t.at8);
  }
}

TEST(ArrivalBook, AMacGoesWhereItsLatestReportCameWhateverItsAddress) {
  const Mac a{2, 0, 0, 0, 0, 1}, b{2, 0, 0, 0, 0, 2};
  ArrivalBook book;
  const Heard heard[] = {
      {a, "198.18.0.7", "198.18.0.7", 1},
      {b, "198.18.0.7", "198.18.0.7", 2},
      {a, "198.19.5.9", "198.19.5.9", 3},  // a moved, and is now heard elsewhere
  };
  NoteAll(book, heard);
  EXPECT_EQ(book.InterfaceOf(a, A("198.18.0.7")), 3u);
  EXPECT_EQ(book.InterfaceOf(b, A("198.18.0.7")), 2u);
  EXPECT_EQ(book.InterfaceOf(A("198.18.0.7")), 2u);  // the latest report carrying it
  EXPECT_EQ(book.InterfaceOf(A("198.19.5.9")), 3u);
  // A MAC one byte from a heard one, first or last, is another terminal: never heard.
  EXPECT_EQ(book.InterfaceOf(Mac{3, 0, 0, 0, 0, 1}, A("198.18.1.1")), 0u);
  EXPECT_EQ(book.InterfaceOf(Mac{2, 0, 0, 0, 0, 3}, A("198.18.1.1")), 0u);
}

}  // namespace
}  // namespace ombrel
