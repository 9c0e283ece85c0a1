// Reading the host's identity from /proc/sys/kernel, and the time a report is made.
#include "host.h"

#include <ctime>

namespace rmview {

Host read_host(const Fs &fs)
{
    auto line = [&](std::string_view path) {
        auto text = fs.read_source(path);
        return text ? std::string(trim(text->substr(0, text->find('\n')))) : std::string();
    };
    return {line("/proc/sys/kernel/hostname"), line("/proc/sys/kernel/osrelease"),
            line("/proc/sys/kernel/random/boot_id")};
}

std::string utc_now()
{
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace rmview
