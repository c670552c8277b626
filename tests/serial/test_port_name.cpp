#include <gtest/gtest.h>

#include "serial/PortName.h"

using namespace tessaro;

namespace {

struct TGood {
  const char* Name;
  TPortKind Kind;
  const char* PathOrHost;
  uint16_t Port;
};

struct TBad {
  const char* Name;
  const char* Why;  // a part of the message
};

}  // namespace

TEST(PortName, EveryFormParsesToWhatItNames) {
  const TGood cases[] = {
      {"COM1", TPortKind::Device, "/dev/ttyS0", 0},
      {"com256", TPortKind::Device, "/dev/ttyS255", 0},
      {"\\\\.\\COM12", TPortKind::Device, "/dev/ttyS11", 0},
      {"/dev/serial/by-id/usb-x if00", TPortKind::Device, "/dev/serial/by-id/usb-x if00", 0},
      {"tcp://192.0.2.10:4001", TPortKind::Tcp, "192.0.2.10", 4001},
      {"rfc2217://192.0.2.10:4001", TPortKind::Rfc2217, "192.0.2.10", 4001},
      {"RFC2217://[2001:db8::10]:1", TPortKind::Rfc2217, "2001:db8::10", 1},
      {"tcp://[::1]:65535", TPortKind::Tcp, "::1", 65535},
      {"tcp://moxa-3.cabinet.example:950", TPortKind::Tcp, "moxa-3.cabinet.example", 950},
      {"tcp://localhost:4001", TPortKind::Tcp, "localhost", 4001},
  };
  for (const TGood& c : cases) {
    std::string why;
    const auto name = ParsePortName(c.Name, &why);
    ASSERT_TRUE(name) << c.Name << ": " << why;
    EXPECT_EQ(name->Kind, c.Kind) << c.Name;
    EXPECT_EQ(name->IsNetwork() ? name->Host : name->Path, c.PathOrHost) << c.Name;
    EXPECT_EQ(name->Port, c.Port) << c.Name;
  }
}

TEST(PortName, MalformedNamesAreRefusedWithTheirReason) {
  const TBad cases[] = {
      {"COM0", "COM1 to COM256"},
      {"COM257", "COM1 to COM256"},
      {"ttyUSB0", "device path"},
      {"", "COM1 to COM256"},
      {"/dev/ttyS0\n", "line breaks"},
      {"tcp://192.0.2.10", "no \":PORT\""},
      {"tcp://192.0.2.10:", "port is a number from 1 to 65535"},
      {"tcp://192.0.2.10:0", "port is a number from 1 to 65535"},
      {"tcp://192.0.2.10:65536", "port is a number from 1 to 65535"},
      {"tcp://192.0.2.10:+80", "port is a number"},
      {"tcp://192.0.2.10:4001x", "port is a number"},
      {"tcp://:4001", "no host"},
      {"tcp://192.0.2.300:4001", "neither an IPv4 address nor a host name"},
      {"tcp://bad_host:4001", "neither an IPv4 address nor a host name"},
      {"tcp://-x.example:4001", "neither an IPv4 address nor a host name"},
      {"tcp://a b:4001", "neither an IPv4 address nor a host name"},
      {"tcp://2001:db8::10:4001", "IPv6 address goes in brackets"},
      {"tcp://[2001:db8::zz]:4001", "not an IPv6 address"},
      {"tcp://[::1]4001", "no \":PORT\""},
      {"tcp://[::1:4001", "closing \"]\""},
      {"rfc2217://admin:secret@192.0.2.10:4001", "user or password"},
      {"rfc2217://192.0.2.10:4001/ttyS0", "path or query"},
      {"tcp://192.0.2.10:4001?baud=9600", "path or query"},
      {"telnet://192.0.2.10:4001", "COM1 to COM256"},
  };
  for (const TBad& c : cases) {
    std::string why;
    EXPECT_FALSE(ParsePortName(c.Name, &why)) << c.Name;
    EXPECT_NE(why.find(c.Why), std::string::npos) << c.Name << ": " << why;
  }
}

TEST(PortName, NetworkSchemeIsToldApartBeforeParsing) {
  EXPECT_TRUE(HasNetworkScheme("tcp://"));
  EXPECT_TRUE(HasNetworkScheme("Rfc2217://x"));
  EXPECT_FALSE(HasNetworkScheme("/dev/tcp://x"));
  EXPECT_FALSE(HasNetworkScheme("COM1"));
}
