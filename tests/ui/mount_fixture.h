#pragma once

// A mount table as the kernel writes it, with what a desktop and a container bring along.
inline constexpr const char* fixtureTable =
    // Plumbing listed before the root it is mounted on (as inside a container, whose root's
    // own parent lies outside the table), a stick whose name holds a space and a tab, a
    // network share.
    "26 25 0:5 / /proc rw,nosuid shared:2 - proc proc rw\n"
    "27 25 0:6 / /sys rw,nosuid shared:3 - sysfs sysfs rw\n"
    "25 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "28 27 0:7 / /sys/fs/cgroup rw shared:4 - cgroup2 cgroup2 rw\n"
    "29 25 0:8 / /run rw,nosuid shared:5 - tmpfs tmpfs rw\n"
    "30 25 0:9 / /tmp rw shared:6 - tmpfs tmpfs rw\n"
    "31 29 8:17 / /run/media/u/My\\040Stick\\011A rw shared:7 - vfat /dev/sdb1 rw\n"
    "32 25 0:40 / /srv/server rw - fuse.sshfs u@host:/srv\\040data rw,user_id=0\n"
    // A backslash in a name, and a line without optional fields.
    "33 25 8:33 / /media/a\\134b rw - exfat /dev/sdc1 rw\n"
    // A container binds single files of the host over its own, and a folder of it elsewhere.
    "34 25 8:2 /var/lib/c/1/resolv.conf /etc/resolv.conf rw - ext4 /dev/sda2 rw\n"
    "35 25 8:2 /var/lib/c/1/hosts /etc/hosts rw - ext4 /dev/sda2 rw\n"
    "36 25 8:2 /home/u/project /work rw - ext4 /dev/sda2 rw\n"
    // A stick mounted at /mnt/usb, then something mounted inside it, then a disk over /mnt:
    // the disk hides both. A second mount at /media/dvd, made on the first, covers it; of
    // two mounts at /data made side by side the later one is seen.
    "40 25 8:49 / /mnt/usb rw - vfat /dev/sdd1 rw\n"
    "41 40 8:50 / /mnt/usb/inner rw - ext4 /dev/sdd2 rw\n"
    "42 25 8:65 / /media/dvd ro - iso9660 /dev/sr0 ro\n"
    "43 42 8:66 / /media/dvd ro - udf /dev/sr0 ro\n"
    "44 25 8:81 / /mnt rw - xfs /dev/sde1 rw\n"
    "47 25 8:97 / /data rw - ext4 /dev/sdg1 rw\n"
    "48 25 8:113 / /data rw - btrfs /dev/sdh1 rw\n"
    // Lines the parser must pass over: cut short, no separator, no number.
    "45 25 8:1 / /broken\n"
    "46 25 8:1 / /no-separator rw shared:9 ext4 /dev/sdf1 rw\n"
    "x 25 8:1 / /not-a-number rw - ext4 /dev/sdf1 rw\n"
    "\n";
