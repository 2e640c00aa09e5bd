#pragma once

#include <string>

// A mount table as the kernel writes it, with what a desktop and a container bring along, line
// by line with what each line says; the engine's parser and the window's mount table are both
// tested on it.
struct FixtureMountLine {
    const char* text;
    bool readable; // false: the parser passes over the line, and the fields below are empty
    int id;
    int parentId;
    const char* device;
    const char* root;
    const char* mountPoint;
    const char* type;
    const char* source;
};

inline constexpr FixtureMountLine fixtureMountLines[] = {
    // Plumbing listed before the root it is mounted on (as inside a container, whose root's
    // own parent lies outside the table), a stick whose name holds a space and a tab, a
    // network share.
    {"26 25 0:5 / /proc rw,nosuid shared:2 - proc proc rw", true, 26, 25, "0:5", "/", "/proc",
     "proc", "proc"},
    {"27 25 0:6 / /sys rw,nosuid shared:3 - sysfs sysfs rw", true, 27, 25, "0:6", "/", "/sys",
     "sysfs", "sysfs"},
    {"25 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw", true, 25, 1, "8:2", "/", "/", "ext4",
     "/dev/sda2"},
    {"28 27 0:7 / /sys/fs/cgroup rw shared:4 - cgroup2 cgroup2 rw", true, 28, 27, "0:7", "/",
     "/sys/fs/cgroup", "cgroup2", "cgroup2"},
    {"29 25 0:8 / /run rw,nosuid shared:5 - tmpfs tmpfs rw", true, 29, 25, "0:8", "/", "/run",
     "tmpfs", "tmpfs"},
    {"30 25 0:9 / /tmp rw shared:6 - tmpfs tmpfs rw", true, 30, 25, "0:9", "/", "/tmp", "tmpfs",
     "tmpfs"},
    {"31 29 8:17 / /run/media/u/My\\040Stick\\011A rw shared:7 - vfat /dev/sdb1 rw", true, 31, 29,
     "8:17", "/", "/run/media/u/My Stick\tA", "vfat", "/dev/sdb1"},
    {"32 25 0:40 / /srv/server rw - fuse.sshfs u@host:/srv\\040data rw,user_id=0", true, 32, 25,
     "0:40", "/", "/srv/server", "fuse.sshfs", "u@host:/srv data"},
    // A backslash in a name, and a line without optional fields.
    {"33 25 8:33 / /media/a\\134b rw - exfat /dev/sdc1 rw", true, 33, 25, "8:33", "/",
     "/media/a\\b", "exfat", "/dev/sdc1"},
    // A container binds single files of the host over its own, and a folder of it elsewhere.
    {"34 25 8:2 /var/lib/c/1/resolv.conf /etc/resolv.conf rw - ext4 /dev/sda2 rw", true, 34, 25,
     "8:2", "/var/lib/c/1/resolv.conf", "/etc/resolv.conf", "ext4", "/dev/sda2"},
    {"35 25 8:2 /var/lib/c/1/hosts /etc/hosts rw - ext4 /dev/sda2 rw", true, 35, 25, "8:2",
     "/var/lib/c/1/hosts", "/etc/hosts", "ext4", "/dev/sda2"},
    {"36 25 8:2 /home/u/project /work rw - ext4 /dev/sda2 rw", true, 36, 25, "8:2",
     "/home/u/project", "/work", "ext4", "/dev/sda2"},
    // A stick mounted at /mnt/usb, then something mounted inside it, then a disk over /mnt:
    // the disk hides both. A second mount at /media/dvd, made on the first, covers it; of
    // two mounts at /data made side by side the later one is seen.
    {"40 25 8:49 / /mnt/usb rw - vfat /dev/sdd1 rw", true, 40, 25, "8:49", "/", "/mnt/usb", "vfat",
     "/dev/sdd1"},
    {"41 40 8:50 / /mnt/usb/inner rw - ext4 /dev/sdd2 rw", true, 41, 40, "8:50", "/",
     "/mnt/usb/inner", "ext4", "/dev/sdd2"},
    {"42 25 8:65 / /media/dvd ro - iso9660 /dev/sr0 ro", true, 42, 25, "8:65", "/", "/media/dvd",
     "iso9660", "/dev/sr0"},
    {"43 42 8:66 / /media/dvd ro - udf /dev/sr0 ro", true, 43, 42, "8:66", "/", "/media/dvd", "udf",
     "/dev/sr0"},
    {"44 25 8:81 / /mnt rw - xfs /dev/sde1 rw", true, 44, 25, "8:81", "/", "/mnt", "xfs",
     "/dev/sde1"},
    {"47 25 8:97 / /data rw - ext4 /dev/sdg1 rw", true, 47, 25, "8:97", "/", "/data", "ext4",
     "/dev/sdg1"},
    {"48 25 8:113 / /data rw - btrfs /dev/sdh1 rw", true, 48, 25, "8:113", "/", "/data", "btrfs",
     "/dev/sdh1"},
    // Lines the parser must pass over: cut short, no separator, a "-" where the mount options
    // stand (not the separator, which comes after them), no source after the type, no number.
    {"45 25 8:1 / /broken", false, 0, 0, "", "", "", "", ""},
    {"46 25 8:1 / /no-separator rw shared:9 ext4 /dev/sdf1 rw", false, 0, 0, "", "", "", "", ""},
    {"49 25 8:1 / /dash-for-options - ext4 /dev/sdf1 rw", false, 0, 0, "", "", "", "", ""},
    {"50 25 8:1 / /no-source rw - ext4", false, 0, 0, "", "", "", "", ""},
    {"x 25 8:1 / /not-a-number rw - ext4 /dev/sdf1 rw", false, 0, 0, "", "", "", "", ""},
    {"51 25x 8:1 / /half-a-number rw - ext4 /dev/sdf1 rw", false, 0, 0, "", "", "", "", ""},
    {"", false, 0, 0, "", "", "", "", ""},
};

// The lines as one table, each ended by a newline as the kernel ends them.
inline std::string fixtureTable()
{
    std::string text;
    for (const FixtureMountLine& line : fixtureMountLines) {
        text += line.text;
        text += '\n';
    }
    return text;
}
