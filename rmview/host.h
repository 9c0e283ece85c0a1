// The machine a report describes, as its kernel names it: host name, release, boot id.
#pragma once
#include <string>

#include "sysfs.h"

namespace rmview {

struct Host {
    std::string name;  // /proc/sys/kernel/hostname; empty when unreadable
    std::string kernel;  // /proc/sys/kernel/osrelease
    std::string boot_id;  // /proc/sys/kernel/random/boot_id
};

// Read under the report's root, so a captured tree names its own machine. A file that cannot
// be read leaves its fact empty and is a problem of fs.
Host read_host(const Fs &fs);
// Now, in UTC, as ISO 8601 to the second: "2026-05-01T09:30:00Z".
std::string utc_now();

}  // namespace rmview
