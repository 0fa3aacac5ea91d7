// Machine identifiers from which other units derive keys: the serial number
// of the storage device behind a folder, and the first network adapter's
// hardware address.
//
// The storage serial comes from sysfs (/sys/dev/block/<major>:<minor>, the
// whole disk behind a partition); when the device has none (a virtual disk,
// a tmpfs, a container overlay) GetHDDSerialNo falls back to /etc/machine-id,
// so that the derived keys stay stable on this machine.
#pragma once

#include <string>

namespace vorel {

class THDDInfo {
 public:
  // Reads the device behind aPath (a folder or file) at once.
  explicit THDDInfo(const std::string& aPath);

  bool IsInfoAvailable() const { return FInfoAvailable; }
  const std::string& SerialNumber() const { return FSerialNumber; }
  // The sysfs folder of the device read ("" when none).
  const std::string& DeviceDir() const { return FDeviceDir; }

 private:
  void ReadFrom(const std::string& aBlockDir);

  bool FInfoAvailable = false;
  std::string FSerialNumber, FDeviceDir;
};

// The serial of the device behind aPath ("/" when empty or a drive letter such
// as "C" or "C:"); the machine id when the device gives none; "" when neither
// exists.
std::string GetHDDSerialNo(const std::string& aPath);

// "XX:XX:XX:XX:XX:XX" (upper case) of the interface with the lowest index that
// has a non-zero hardware address, loopback excluded; "" when none.
std::string GetFirstMacAddress();

// The first line of the system's machine id file (aFile), "" when none.
inline constexpr const char* kMachineIdFile = "/etc/machine-id";
std::string MachineId(const std::string& aFile = kMachineIdFile);

// The machine id source of the account store: GetHDDSerialNo of the store's
// folder.
std::string GetUUID(const std::string& aPath);

}  // namespace vorel
