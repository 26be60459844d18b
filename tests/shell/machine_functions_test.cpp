// Machine functions: the MAC walk (fake sysfs tree + the machine's real interfaces),
// the CPUID text and sendOutMessage's text rule.
#include "shell/machine_functions.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lm::NetworkAdapter;

// Each of these characters takes three bytes in UTF-8, so n of them make 3n bytes. The limit tests
// below rely on that.
std::string chinese(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "中";
  return s;
}

// ---- the walk ----

NetworkAdapter adapter(std::string description, unsigned type, std::vector<std::uint8_t> address) {
  // The interface name is the same for every adapter, because the choice is made on description
  // and type.
  return NetworkAdapter{"if", std::move(description), type, std::move(address)};
}

TEST(MacWalk, ChoosesByDescriptionAndType) {
  const std::vector<std::uint8_t> a{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  const std::vector<std::uint8_t> b{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  const unsigned eth = lm::kAdapterTypeEthernet, wifi = lm::kAdapterTypeWireless;
  struct Case {
    const char* name;
    std::vector<NetworkAdapter> adapters;
    std::string expected;
  };
  // An adapter is passed over if its description contains "Virtual", "Bluetooth" or "VMware". Of
  // the rest the first Ethernet one wins alone; without one the addresses are joined with nothing
  // between them. An empty address still contributes "00", as the PPP case shows, while a two-byte
  // address gives both its bytes.
  const Case cases[] = {
      {"vmware first, ethernet second", {adapter("VMware Virtual Ethernet", eth, b), adapter("PCI e1000e", eth, a)}, "00-1a-2b-3c-4d-5e"},
      {"first ethernet wins", {adapter("PCI e1000e", eth, a), adapter("PCI igb", eth, b)}, "00-1a-2b-3c-4d-5e"},
      {"ethernet empties what came before", {adapter("PCI iwlwifi", wifi, b), adapter("USB r8152", eth, a)}, "00-1a-2b-3c-4d-5e"},
      {"no ethernet: all joined", {adapter("PCI iwlwifi", wifi, a), adapter("PCI ath9k", wifi, b)}, "00-1a-2b-3c-4d-5eaa-bb-cc-dd-ee-ff"},
      {"filters", {adapter("Virtual bridge", eth, a), adapter("Bluetooth btusb", eth, a), adapter("VMware x", eth, a)}, ""},
      {"filters are case-sensitive", {adapter("virtual bridge", eth, b)}, "aa-bb-cc-dd-ee-ff"},
      {"no adapters", {}, ""},
      {"empty address gives its first byte", {adapter("Virtual tun", 1, {}), adapter("PCI ppp", lm::kAdapterTypePpp, {})}, "00"},
      {"short address", {adapter("PCI x", 1, {0x0f, 0xf0})}, "0f-f0"},
  };
  for (const Case& c : cases) {
    // Adds the case's name to a failure message, since all the cases share one expectation.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lm::chooseMacAddress(c.adapters), c.expected);
  }
}

// ---- descriptions from a fake sysfs tree ----

class FakeSysfs : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it must be writable and can't be a pointer
    // to a literal.
    char pattern[] = "/tmp/lm-sysfs-XXXXXX";
    root_ = mkdtemp(pattern);
    // The functions under test take their sysfs root from this variable, which turns them to the
    // fake tree. The interface list itself still comes from the kernel.
    setenv("LM_SYSFS_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    // Without this, later tests in the process would look into a folder that has been removed.
    unsetenv("LM_SYSFS_ROOT");
    fs::remove_all(root_);
  }
  fs::path net(const std::string& name) { return root_ / "class" / "net" / name; }

  // class/net/<name> whose device sits on `bus` with `driver` (either may be empty);
  // replaces an interface of that name.
  void addInterface(const std::string& name, const std::string& bus, const std::string& driver,
                    const std::string& devtype = "") {
    const fs::path device = root_ / "devices" / ("dev-" + name);
    // The old entries go first, because creating a symlink fails when the name already exists. It
    // also clears markers such as "wireless" left by an earlier call.
    fs::remove_all(net(name));
    fs::remove_all(device);
    fs::create_directories(net(name));
    // Has the form of the kernel's uevent file, one KEY=value per line. DEVTYPE appears only when
    // asked for; it is where "bridge" in the description of br0 comes from.
    std::ofstream(net(name) / "uevent") << "INTERFACE=" << name << "\n"
                                        << (devtype.empty() ? "" : "DEVTYPE=" + devtype + "\n")
                                        << "IFINDEX=7\n";
    // Without a bus there is no "device" link, and such an interface is described as virtual.
    if (bus.empty()) return;
    fs::create_directories(device);
    fs::create_directories(root_ / "bus" / bus);
    // As in the real sysfs, the bus and the driver are known by the last part of the path a link
    // points to, so the targets only need the right names.
    fs::create_directory_symlink(root_ / "bus" / bus, device / "subsystem");
    if (!driver.empty()) {
      fs::create_directories(root_ / "bus" / bus / "drivers" / driver);
      fs::create_directory_symlink(root_ / "bus" / bus / "drivers" / driver, device / "driver");
    }
    fs::create_directory_symlink(device, net(name) / "device");
  }

  fs::path root_;
};

TEST_F(FakeSysfs, DescriptionsSayBusAndDriver) {
  addInterface("enp3s0", "pci", "e1000e");
  addInterface("enx001", "usb", "r8152");
  addInterface("bnep0", "bluetooth", "");
  addInterface("ens3", "virtio", "virtio_net");
  addInterface("odd0", "gadget", "g_ether");
  addInterface("br0", "", "", "bridge");
  addInterface("veth1", "", "");
  // A bus without a spelling of its own is put in capitals, as "GADGET" shows, and a missing
  // driver leaves the bus name alone. A missing interface, and names with path parts such as "..",
  // are described as a plain virtual network.
  const std::pair<const char*, const char*> cases[] = {
      {"enp3s0", "PCI e1000e"},  {"enx001", "USB r8152"},      {"bnep0", "Bluetooth"},
      {"ens3", "VirtIO virtio_net"}, {"odd0", "GADGET g_ether"}, {"br0", "Virtual bridge"},
      {"veth1", "Virtual network"},  {"missing0", "Virtual network"},
      {"..", "Virtual network"},     {"a/../../x", "Virtual network"},
  };
  for (const auto& [name, description] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(lm::describeAdapter(name), description);
  }
}

// The machine's own non-loopback interfaces (as the kernel lists them) and their
// addresses as the page writes them, read from the real sysfs.
struct RealInterface {
  std::string name;
  std::string address;  // "00-1a-..."
  bool ether = false;
};

std::vector<RealInterface> realInterfaces() {
  std::vector<RealInterface> out;
  struct if_nameindex* list = ::if_nameindex();
  // The array ends with an entry whose index is 0, and the pointer is null if the call fails, so
  // both are tested.
  for (struct if_nameindex* i = list; i && i->if_index; ++i) {
    const fs::path dir = fs::path("/sys/class/net") / i->if_name;
    std::string type, address;
    // The type file holds the kernel's hardware type: 1 is Ethernet and 772 is loopback.
    std::ifstream(dir / "type") >> type;
    std::ifstream(dir / "address") >> address;
    if (type == "772") continue;  // loopback
    // sysfs separates the bytes with colons while getMacAddr uses dashes, so the expected text is
    // converted.
    for (char& ch : address)
      if (ch == ':') ch = '-';
    out.push_back({i->if_name, address, type == "1"});
  }
  if_freenameindex(list);
  return out;
}

TEST_F(FakeSysfs, RealInterfacesWalkedWithFakeDescriptions) {
  const auto real = realInterfaces();
  if (real.empty()) GTEST_SKIP() << "no network interface besides loopback";

  // Every interface virtual: nothing passes the filter.
  for (const auto& r : real) addInterface(r.name, "", "");
  auto adapters = lm::listNetworkAdapters();
  // A fatal check, because the loop below indexes both lists with the same counter.
  ASSERT_EQ(adapters.size(), real.size());
  for (std::size_t i = 0; i < real.size(); ++i) {
    EXPECT_EQ(adapters[i].name, real[i].name);
    EXPECT_EQ(adapters[i].description, "Virtual network");
  }
  EXPECT_EQ(lm::getMacAddr(), "");

  // The last interface on a PCI bus: its address alone (Ethernet or not, it is the only one).
  addInterface(real.back().name, "pci", "e1000e");
  // The other interfaces are still virtual and filtered out, so only this address can appear.
  EXPECT_EQ(lm::getMacAddr(), real.back().address);

  // All on PCI and all wireless: every address joined in interface order.
  std::string joined;
  for (const auto& r : real) {
    addInterface(r.name, "pci", "iwlwifi");
    // A "wireless" folder inside the interface's own folder is what makes its type wireless. With
    // no Ethernet adapter left, the walk joins all the addresses.
    fs::create_directories(net(r.name) / "wireless");
    joined += r.address;
  }
  adapters = lm::listNetworkAdapters();
  for (const auto& a : adapters) EXPECT_EQ(a.type, lm::kAdapterTypeWireless);
  EXPECT_EQ(lm::getMacAddr(), joined);
}

TEST_F(FakeSysfs, FirstRealEthernetOnABusWins) {
  const auto real = realInterfaces();
  std::string expected;
  for (const auto& r : real) {
    addInterface(r.name, "pci", "e1000e");
    // The expected address is that of the first interface of Ethernet type in kernel order. Every
    // interface sits on PCI here, so the description filter drops none of them.
    if (expected.empty() && r.ether) expected = r.address;
  }
  if (expected.empty()) GTEST_SKIP() << "no Ethernet interface";
  EXPECT_EQ(lm::getMacAddr(), expected);
}

// The back office's rule on the machine's interfaces with fake descriptions: a wireless
// adapter listed before a PCI Ethernet one gives the Ethernet address alone; two wireless
// adapters give both addresses run together.
TEST_F(FakeSysfs, DeskRuleOnRealInterfaces) {
  std::vector<RealInterface> ether;
  for (const auto& r : realInterfaces())
    if (r.ether) ether.push_back(r);
  if (ether.size() < 2) GTEST_SKIP() << "needs two Ethernet-type interfaces";
  // Making everything virtual first keeps other interfaces on the machine out of the result, which
  // is then empty until the two chosen ones get a bus.
  for (const auto& r : realInterfaces()) addInterface(r.name, "", "");
  EXPECT_EQ(lm::getDeskMacAddr(), "");

  addInterface(ether[0].name, "pci", "iwlwifi");
  fs::create_directories(net(ether[0].name) / "wireless");
  addInterface(ether[1].name, "pci", "e1000e");
  EXPECT_EQ(lm::getDeskMacAddr(), ether[1].address);

  // This replaces the PCI Ethernet entry. The "phy80211" name marks it as wireless just as
  // "wireless" does, so both adapters now count as wireless.
  addInterface(ether[1].name, "usb", "rt2800usb");
  fs::create_directories(net(ether[1].name) / "phy80211");
  EXPECT_EQ(lm::getDeskMacAddr(), ether[0].address + ether[1].address);
  // One address is six pairs of digits and five dashes, 17 characters, so two without a separator
  // make 34.
  EXPECT_EQ(lm::getDeskMacAddr().size(), 34u);
}

// ---- CPUID ----

TEST(CpuId, FormatsRegistersInEaxEbxEcxEdxOrder) {
  // GenuineIntel: EBX "Genu", EDX "ineI", ECX "ntel" as little-endian numbers.
  EXPECT_EQ(lm::formatCpuId(0x16, 0x756E6547, 0x6C65746E, 0x49656E69),
            "00000016-756E6547-6C65746E-49656E69");
  // Each register takes eight digits, padded with zeros, and letters come out as capitals even
  // when the number was written in lower case.
  EXPECT_EQ(lm::formatCpuId(0, 0, 0, 0), "00000000-00000000-00000000-00000000");
  EXPECT_EQ(lm::formatCpuId(0xFFFFFFFF, 0xabcdef01, 1, 0x10), "FFFFFFFF-ABCDEF01-00000001-00000010");
}

TEST(CpuId, MatchesTheVendorTheKernelReports) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line, vendor;
  while (std::getline(cpuinfo, line))
    if (line.rfind("vendor_id", 0) == 0) {
      // The value follows the colon and one space, hence the 2. The line is the same for each
      // processor, so the first is enough.
      vendor = line.substr(line.find(':') + 2);
      break;
    }
  const std::string id = lm::getCpuID();
  // Four groups of eight digits and three dashes make 35 characters. These checks are fatal
  // because group() below cuts the text at fixed places.
  ASSERT_EQ(id.size(), 35u);
  ASSERT_EQ(id[8], '-');
  ASSERT_EQ(id[17], '-');
  ASSERT_EQ(id[26], '-');
  if (vendor.size() != 12) GTEST_SKIP() << "no vendor_id in /proc/cpuinfo";
  // A group and its dash take nine characters, so group n starts at 9n: 0, 9, 18 and 27.
  auto group = [&](int n) { return static_cast<std::uint32_t>(std::stoul(id.substr(n * 9, 8), nullptr, 16)); };
  auto text = [](std::uint32_t v) {
    std::string s;
    // The lowest byte is the first character: 0x756E6547 gives 47 65 6E 75, which reads "Genu".
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
  };
  EXPECT_EQ(text(group(1)) + text(group(3)) + text(group(2)), vendor);  // EBX EDX ECX
}

// ---- sendOutMessage text rule ----

TEST(SendOutMessage, EmptyOrLongerThan511BytesAnswersTheText) {
  const std::string tooLong = "数据太多，处理不来!字符串长度不能大于512。";
  // The empty text is refused like the long ones. The others have 512, 600 and 513 bytes; 171
  // characters are already too many, so the limit counts bytes and not characters.
  const std::string cases[] = {"", std::string(512, 'a'), chinese(200), chinese(171)};
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.size());
    const auto answer = lm::sendOutMessage(text);
    ASSERT_TRUE(std::holds_alternative<std::string>(answer));
    EXPECT_EQ(std::get<std::string>(answer), tooLong);
  }
}

TEST(SendOutMessage, WithoutCustomerDisplayAnswersFalse) {
  unsetenv("DISPLAY");  // no display, so certainly no window titled "ad"
  // These have 511, 510 and 1 bytes, all within the limit. The answer is therefore a bool about
  // delivery and not the text about length.
  for (const std::string& text : {std::string(511, 'a'), chinese(170), std::string("x")}) {
    SCOPED_TRACE(text.size());
    const auto answer = lm::sendOutMessage(text);
    ASSERT_TRUE(std::holds_alternative<bool>(answer));
    EXPECT_FALSE(std::get<bool>(answer));
  }
}

TEST(CapsLock, IsFalseWithoutDisplay) {
  // With the variable gone Xlib has no display to open, so the answer comes from the path without
  // a connection.
  unsetenv("DISPLAY");
  EXPECT_FALSE(lm::isCapsLock());
}

}  // namespace
