// Machine functions of the cashier's script object that need no device library:
// Caps Lock state, the MAC address, the CPUID text and the message to the customer
// display. Each returns exactly the value the page sees.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lm {

// Adapter types as the page's logic knows them.
inline constexpr unsigned kAdapterTypeOther = 1;
inline constexpr unsigned kAdapterTypeEthernet = 6;
inline constexpr unsigned kAdapterTypePpp = 23;
inline constexpr unsigned kAdapterTypeWireless = 71;

struct NetworkAdapter {
  std::string name;           // interface name ("eth0")
  std::string description;    // bus and driver: "PCI e1000e", "USB r8152", "Virtual bridge"
  unsigned type = kAdapterTypeOther;
  std::vector<std::uint8_t> address;  // hardware address, may be empty
};

// The machine's network adapters in interface order (getifaddrs), loopback left out.
// Type and description come from sysfs below lm::sysfsRoot():
//   type: Wireless when class/net/<if>/wireless or phy80211 exists, else from the
//         hardware type (Ethernet for ARPHRD_ETHER, PPP, else Other);
//   description: without a class/net/<if>/device link the adapter is "Virtual " + the
//         DEVTYPE of its uevent (or "network"); with one, the bus name of the device's
//         subsystem ("PCI", "USB", "Bluetooth", "VirtIO", "SDIO", others upper-cased)
//         + " " + its driver's name ("PCI e1000e").
std::vector<NetworkAdapter> listNetworkAdapters();

// The description of interface `name` by the rule above (sysfs only).
std::string describeAdapter(std::string_view name);

// The address text the page gets from a list of adapters: skip descriptions containing
// "VMware", "Virtual" or "Bluetooth"; the first Ethernet adapter's address ("%02x" then
// "-%02x" per further byte) alone, else the texts of all passing adapters joined with
// nothing between; an adapter without an address still gives its first byte, "00".
std::string chooseMacAddress(const std::vector<NetworkAdapter>& adapters);

// getMacAddr(): chooseMacAddress(listNetworkAdapters()); "" when the list fails.
std::string getMacAddr();

// The back office's address text: the first Ethernet adapter whose description contains
// "PCI" alone; else the texts of all wireless adapters joined with nothing between;
// else "". No other filter; addresses are written as chooseMacAddress writes them.
std::string chooseDeskMacAddress(const std::vector<NetworkAdapter>& adapters);
std::string getDeskMacAddr();

// "%.8X-%.8X-%.8X-%.8X" of EAX, EBX, ECX, EDX.
std::string formatCpuId(std::uint32_t eax, std::uint32_t ebx, std::uint32_t ecx, std::uint32_t edx);
// getCpuID(): CPUID leaf 0 (ECX 0) formatted, 35 characters.
std::string getCpuID();

// isCapsLock(): Caps Lock toggled on.
bool isCapsLock();

// Answer of sendOutMessage when the text is empty or longer than 511 bytes.
inline constexpr char kOutMessageTooLong[] = "数据太多，处理不来!字符串长度不能大于512。";

// sendOutMessage(strMsg) for a string argument (the caller answers false for any other):
// the text kOutMessageTooLong when the UTF-8 text is empty or above 511 bytes (nothing
// sent); false when no window titled "ad" exists or it did not answer within the
// copy-data bound; true once the customer display has handled the message.
std::variant<bool, std::string> sendOutMessage(std::string_view utf8);

}  // namespace lm
