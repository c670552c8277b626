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

// Chinese mode: every refusal reads in Chinese and still names the value.
TEST(PortName, RefusalsReadInChineseInChineseMode) {
  const TBad cases[] = {
      {"COM0", "通讯串口应为 COM1 到 COM256"},
      {"/dev/ttyS0\n", "不能包含换行"},
      {"tcp://nohost", "在主机之后缺少“:端口”"},
      {"tcp://192.0.2.10:0", "端口是 1 到 65535 之间的数字"},
      {"tcp://:4001", "缺少主机"},
      {"tcp://bad_host:4001", "既不是 IPv4 地址也不是主机名"},
      {"tcp://2001:db8::10:4001", "IPv6 地址要写在方括号中"},
      {"tcp://[2001:db8::zz]:4001", "不是 IPv6 地址"},
      {"tcp://[::1:4001", "缺少右方括号"},
      {"rfc2217://admin:secret@192.0.2.10:4001", "用户名或密码"},
      {"rfc2217://192.0.2.10:4001/ttyS0", "路径或查询"},
  };
  for (const TBad& c : cases) {
    std::string why;
    EXPECT_FALSE(ParsePortName(c.Name, &why, 1)) << c.Name;
    EXPECT_NE(why.find(c.Why), std::string::npos) << c.Name << ": " << why;
    const std::string shown = std::string(c.Name).substr(0, std::string(c.Name).find('\n'));
    EXPECT_NE(why.find(shown), std::string::npos) << why;
    // No English phrase left over, the value aside.
    EXPECT_EQ(why.find(" is "), std::string::npos) << why;
  }
}

TEST(PortName, NetworkSchemeIsToldApartBeforeParsing) {
  EXPECT_TRUE(HasNetworkScheme("tcp://"));
  EXPECT_TRUE(HasNetworkScheme("Rfc2217://x"));
  EXPECT_FALSE(HasNetworkScheme("/dev/tcp://x"));
  EXPECT_FALSE(HasNetworkScheme("COM1"));
}
