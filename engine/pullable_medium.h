#pragma once

// Whether the folder a job's parts go to lies on a medium that a reader pulls out of the computer
// as soon as the job says it is done (a USB stick or disk, an SD card, a phone): there the job
// makes every part durable before it says so; on a disk inside the computer it leaves the parts
// to the system's own write-back, which costs nothing.

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace tarvimo {

// Where the system describes its block devices and mounts; tests point these at trees of their
// own. devices is the folder the mount table's device paths begin with.
struct SystemTables {
    std::string sysDevBlock = "/sys/dev/block";
    std::string mountInfo = "/proc/self/mountinfo";
    std::string devices = "/dev";
};

// Whether the folder open as folderFd (an O_PATH descriptor is fine) lies on a medium a reader
// may pull. Reads only the tables; never throws, and answers false when it cannot tell.
bool onPullableMedium(int folderFd, const SystemTables& tables = {});

// The same decision from what fstatfs (f_type) and fstat (st_dev) say of the folder:
// - every FUSE volume (user-space exFAT and NTFS drivers, phones over MTP);
// - a block device whose disk is removable, hangs off a USB bus, or is an SD/MMC card, whatever
//   its file system; a partition is judged by its disk, a device-mapper or RAID device by the
//   disks under it (any one will do);
// - a file system without a block device number of its own (btrfs, overlay) by the device its
//   mount names under tables.devices;
// - nothing else: tmpfs and the like, and network shares, which no cable pull ends.
bool pullableVolume(std::int64_t fileSystemType, dev_t device, const SystemTables& tables);

} // namespace tarvimo
