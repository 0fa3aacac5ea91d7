/*
 * Derives stable machine identifiers from sysfs, the machine id file and the network interface
 * list. A path is turned into a device number, that into a sysfs folder, and that into a serial;
 * the machine id stands in when no serial is found. Failures give empty text rather than
 * exceptions of their own.
 */
#include "foundation/system/hw_info.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <fstream>

namespace vorel {
namespace {

// Only the first line counts, stripped of blanks at both ends. A file that cannot be read and one
// whose first line is blank both give "", so callers cannot tell them apart.
std::string ReadTrimmed(const std::string& aPath) {
  std::ifstream in(aPath);
  std::string s;
  if (!in || !std::getline(in, s)) return {};
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

bool Exists(const std::string& aPath) {
  struct stat st {};
  return ::stat(aPath.c_str(), &st) == 0;
}

std::string RealPath(const std::string& aPath) {
  char buf[PATH_MAX];
  return ::realpath(aPath.c_str(), buf) ? std::string(buf) : std::string();
}

}  // namespace

THDDInfo::THDDInfo(const std::string& aPath) {
  struct stat st {};
  // On failure the members keep their defaults: no info, empty serial, empty folder.
  if (::stat(aPath.empty() ? "/" : aPath.c_str(), &st) != 0) return;
  const std::string dev =
      "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  // The entry is a symbolic link and must be resolved before the parent can be found by cutting
  // text: 8:1 may lead to ".../block/sda/sda1", which becomes ".../block/sda".
  std::string dir = RealPath(dev);
  if (dir.empty()) return;
  // A partition's folder sits inside its disk's folder.
  if (Exists(dir + "/partition")) dir = dir.substr(0, dir.rfind('/'));
  ReadFrom(dir);
}

void THDDInfo::ReadFrom(const std::string& aBlockDir) {
  FDeviceDir = aBlockDir;
  // NVMe and virtio disks name it "serial"; SCSI and SATA disks through the
  // device's wwid when no serial file exists.
  for (const char* f : {"/device/serial", "/serial", "/device/wwid", "/wwid"}) {
    // The first non-blank file wins, so the order of the list decides the identifier and every key
    // derived from it.
    FSerialNumber = ReadTrimmed(aBlockDir + f);
    if (!FSerialNumber.empty()) break;
  }
  // Can be true with an empty serial, which is why GetHDDSerialNo tests both.
  FInfoAvailable = Exists(aBlockDir + "/device") || !FSerialNumber.empty();
}

std::string MachineId(const std::string& aFile) {
  return ReadTrimmed(aFile);
}

std::string GetHDDSerialNo(const std::string& aPath) {
  // Callers written for drive letters ("C", "C:") mean the system disk.
  const bool driveLetter = (aPath.size() == 1 || (aPath.size() == 2 && aPath[1] == ':')) &&
                           std::isalpha(static_cast<unsigned char>(aPath[0]));
  THDDInfo info(driveLetter ? std::string("/") : aPath);
  if (info.IsInfoAvailable() && !info.SerialNumber().empty()) return info.SerialNumber();
  return MachineId();
}

std::string GetFirstMacAddress() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  unsigned bestIndex = 0;
  std::string best;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // Entries may come without an address. Only AF_PACKET entries carry the hardware address, in a
    // sockaddr_ll.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || (a->ifa_flags & IFF_LOOPBACK))
      continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    if (ll->sll_halen != 6) continue;
    bool zero = true;
    for (int i = 0; i < 6; ++i) zero &= ll->sll_addr[i] == 0;
    if (zero) continue;
    const unsigned index = static_cast<unsigned>(ll->sll_ifindex);
    // An empty best means no candidate yet, so bestIndex is not compared then. With indexes 3, 2,
    // 5 in list order, 3 is taken, 2 replaces it and 5 is skipped.
    if (!best.empty() && index >= bestIndex) continue;
    // Six pairs of digits, five colons and the closing zero make 18.
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", ll->sll_addr[0],
                  ll->sll_addr[1], ll->sll_addr[2], ll->sll_addr[3], ll->sll_addr[4],
                  ll->sll_addr[5]);
    best = buf;
    bestIndex = index;
  }
  ::freeifaddrs(list);
  return best;
}

std::string GetUUID(const std::string& aPath) {
  return GetHDDSerialNo(aPath);
}

}  // namespace vorel
