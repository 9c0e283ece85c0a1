// Per-boot records of the detected devices, since Linux keeps none of an earlier boot.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devices.h"

namespace rmview {

struct SnapEntry {
    std::string rel, bus, ids, driver, desc;
    // Identity across boots: where it sits and what it is, never IRQs or interface names.
    std::string key() const { return rel + '\t' + ids; }
};

struct Snapshot {
    std::string boot_id;
    std::uint64_t btime = 0;  // seconds since the epoch, from /proc/stat
    std::vector<SnapEntry> entries;
};

struct BootInfo {
    std::string boot_id;  // empty when unreadable or malformed
    std::uint64_t btime = 0;
};

BootInfo read_boot(const Fs &fs);
// $XDG_STATE_HOME/rmview, else $HOME/.local/state/rmview; empty when neither is usable.
std::string state_dir();
std::vector<SnapEntry> detected_entries(const Machine &m);
std::string format_snapshot(const Snapshot &s);
// False when the text is not a snapshot; bad entry lines are skipped.
bool parse_snapshot(std::string_view text, Snapshot &s);

// Writes this boot's snapshot unless it exists; "" on success, else why not.
std::string record_boot(const Fs &fs, const std::string &dir);
// Newest record of a boot that started before the current one. note explains what was
// refused or why none could be chosen.
std::optional<Snapshot> previous_boot(const std::string &dir, const BootInfo &current,
                                      std::string &note);
// Why the folder of boot records must not be used ("" when it may, or is not there yet).
std::string unsafe_state_dir(const std::string &dir);

}  // namespace rmview
