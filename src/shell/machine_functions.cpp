/*
 * Reads machine facts for scripts: network adapters, the CPUID text and Caps Lock, and passes text
 * on to another window. Adapters come from getifaddrs, are classified through sysfs, and then
 * reach one of two choosers that reduce the list to an address text. The choosers search the
 * description for words such as "PCI", "Virtual" and "Bluetooth", so the spellings produced by
 * busName and describeAdapter decide which address is reported.
 */
#include "machine_functions.h"

#include <cpuid.h>
#include <ifaddrs.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "common/sysfs_root.h"
#include "platform/copy_data.h"
#include "platform/keyboard.h"

namespace lm {

namespace {

namespace fs = std::filesystem;

// Interface names never hold "/"; refuse anything that could leave class/net.
bool safeInterfaceName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

fs::path interfaceDir(std::string_view name) {
  return fs::path(sysfsRoot()) / "class" / "net" / std::string(name);
}

// Reads one level of the link and keeps the last path component, so "../../../bus/pci" gives
// "pci". A missing or unreadable link gives an empty string.
std::string linkTargetName(const fs::path& link) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(link, ec);
  if (ec) return {};
  return target.filename().string();
}

// The table fixes mixed-case names such as "Bluetooth", which chooseMacAddress looks for exactly.
// Other names are upper-cased in ASCII, independent of the locale ("scsi" gives "SCSI"), and an
// empty name gives "Device".
std::string busName(const std::string& subsystem) {
  static const std::pair<const char*, const char*> kNames[] = {
      {"pci", "PCI"},         {"usb", "USB"},       {"bluetooth", "Bluetooth"},
      {"virtio", "VirtIO"},   {"sdio", "SDIO"},     {"platform", "Platform"},
      {"vmbus", "VMBus"},     {"xen", "Xen"},       {"pcmcia", "PCMCIA"},
  };
  for (const auto& [sys, name] : kNames)
    if (subsystem == sys) return name;
  if (subsystem.empty()) return "Device";
  std::string upper = subsystem;
  for (char& ch : upper)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return upper;
}

std::string ueventDevtype(const fs::path& dir) {
  std::ifstream in(dir / "uevent");
  std::string line;
  // A file that cannot be opened ends the loop at once and gives an empty result. "DEVTYPE=" is 8
  // characters long, so "DEVTYPE=bridge" yields "bridge".
  while (std::getline(in, line))
    if (line.rfind("DEVTYPE=", 0) == 0) return line.substr(8);
  return {};
}

bool isWireless(std::string_view name) {
  std::error_code ec;
  const fs::path dir = interfaceDir(name);
  // With the error code passed in, a sysfs error counts as "not there" instead of throwing.
  return fs::exists(dir / "wireless", ec) || fs::exists(dir / "phy80211", ec);
}

unsigned adapterType(std::string_view name, unsigned short hardwareType) {
  // Tested before the hardware type because Wi-Fi interfaces normally report ARPHRD_ETHER too;
  // otherwise chooseMacAddress would take one for the Ethernet adapter and return it alone.
  if (isWireless(name)) return kAdapterTypeWireless;
  switch (hardwareType) {
    case ARPHRD_ETHER: return kAdapterTypeEthernet;
    case ARPHRD_PPP: return kAdapterTypePpp;
    default: return kAdapterTypeOther;
  }
}

struct IfAddrsDeleter {
  void operator()(ifaddrs* p) const { freeifaddrs(p); }
};

}  // namespace

std::string describeAdapter(std::string_view name) {
  if (!safeInterfaceName(name)) return "Virtual network";
  const fs::path dir = interfaceDir(name);
  std::error_code ec;
  // Without a device link the text starts with "Virtual", which makes chooseMacAddress skip the
  // adapter. A virtio card has the link and reads "VirtIO ...", which does not contain "Virtual",
  // so it is kept.
  if (!fs::is_symlink(dir / "device", ec)) {
    const std::string kind = ueventDevtype(dir);
    return "Virtual " + (kind.empty() ? std::string("network") : kind);
  }
  std::string description = busName(linkTargetName(dir / "device" / "subsystem"));
  const std::string driver = linkTargetName(dir / "device" / "driver");
  if (!driver.empty()) description += " " + driver;
  return description;
}

std::vector<NetworkAdapter> listNetworkAdapters() {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) return {};
  std::unique_ptr<ifaddrs, IfAddrsDeleter> list(raw);
  std::vector<NetworkAdapter> adapters;
  for (const ifaddrs* ifa = list.get(); ifa; ifa = ifa->ifa_next) {
    // getifaddrs lists an interface once per address. Only the AF_PACKET entry carries the
    // hardware address, so this also keeps IP entries from repeating an adapter; ifa_addr may be
    // null.
    if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_PACKET || !ifa->ifa_name) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(ifa->ifa_addr);
    if (link->sll_hatype == ARPHRD_LOOPBACK || (ifa->ifa_flags & IFF_LOOPBACK)) continue;
    NetworkAdapter adapter;
    adapter.name = ifa->ifa_name;
    adapter.description = describeAdapter(adapter.name);
    adapter.type = adapterType(adapter.name, link->sll_hatype);
    // sll_addr has 8 bytes while some links have longer addresses, so a length of 20 is cut to 8.
    const std::size_t length = std::min<std::size_t>(link->sll_halen, sizeof link->sll_addr);
    adapter.address.assign(link->sll_addr, link->sll_addr + length);
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

namespace {

// "%02x" of the first byte (0 for an empty address), then "-%02x" for each further byte.
std::string addressText(const std::vector<std::uint8_t>& address) {
  // Exactly room for "-ff" and the terminating NUL. The bytes 00 1a 2b give "00-1a-2b".
  char part[4];
  std::snprintf(part, sizeof part, "%02x", address.empty() ? 0u : address[0]);
  std::string text = part;
  for (std::size_t i = 1; i < address.size(); ++i) {
    std::snprintf(part, sizeof part, "-%02x", address[i]);
    text += part;
  }
  return text;
}

}  // namespace

std::string chooseMacAddress(const std::vector<NetworkAdapter>& adapters) {
  std::string text;
  for (const NetworkAdapter& adapter : adapters) {
    const std::string& d = adapter.description;
    if (d.find("VMware") != std::string::npos || d.find("Virtual") != std::string::npos ||
        d.find("Bluetooth") != std::string::npos)
      continue;
    // Returning here drops whatever earlier adapters added to text, so a wireless adapter listed
    // before the Ethernet one does not show in the result.
    if (adapter.type == kAdapterTypeEthernet) return addressText(adapter.address);
    text += addressText(adapter.address);
  }
  return text;
}

std::string chooseDeskMacAddress(const std::vector<NetworkAdapter>& adapters) {
  std::string text;
  for (const NetworkAdapter& adapter : adapters) {
    // An Ethernet adapter on another bus, such as "USB r8152", adds nothing here, whereas
    // chooseMacAddress would return it.
    if (adapter.type == kAdapterTypeEthernet && adapter.description.find("PCI") != std::string::npos)
      return addressText(adapter.address);
    if (adapter.type == kAdapterTypeWireless) text += addressText(adapter.address);
  }
  return text;
}

std::string getMacAddr() { return chooseMacAddress(listNetworkAdapters()); }

std::string getDeskMacAddr() { return chooseDeskMacAddress(listNetworkAdapters()); }

std::string formatCpuId(std::uint32_t eax, std::uint32_t ebx, std::uint32_t ecx, std::uint32_t edx) {
  // Four groups of 8 digits, 3 dashes and the NUL need 36 bytes.
  char text[40];
  std::snprintf(text, sizeof text, "%.8X-%.8X-%.8X-%.8X", eax, ebx, ecx, edx);
  return text;
}

std::string getCpuID() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Leaf 0 holds the highest basic leaf and the vendor string, so machines with the same processor
  // model give the same text; it does not identify one machine.
  __cpuid_count(0, 0, eax, ebx, ecx, edx);
  return formatCpuId(eax, ebx, ecx, edx);
}

bool isCapsLock() { return capsLockOn(); }

std::variant<bool, std::string> sendOutMessage(std::string_view utf8) {
  const auto buffer = makeCopyDataBuffer(utf8);
  // A null buffer means the text was refused. The explicit std::string selects the text
  // alternative of the variant; a bool is returned only after a send was tried.
  if (!buffer) return std::string(kOutMessageTooLong);
  return sendCopyData(*buffer) == CopyDataResult::kDelivered;
}

}  // namespace lm
