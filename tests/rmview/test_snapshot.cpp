// Boot records: written once per boot, compared by /DP, pruned, and never a failure of a report.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "helpers.h"
#include "snapshot.h"

using namespace rmtest;
namespace fs = std::filesystem;

namespace {

const std::string kFirstBoot = "5b0c7d8e-1111-4222-8333-944455566677";
const std::string kSecondBoot = "0a0a0a0a-2222-4333-8444-955566677788";

// A captured tree keeps boot records only in a folder given for it: state/rmview here.
Result run(const std::string &root, const std::string &state, const std::string &sw)
{
    return run_rmview({"--sysroot", root, "--state", state + "/rmview", sw},
                      {{"XDG_STATE_HOME", ""}, {"RMVIEW_SYSROOT", ""}});
}

// The cells of the /DP row that shows the device with these ids, split at runs of blanks.
std::vector<std::string> row_of(const std::string &text, const std::string &ids)
{
    size_t at = text.find("  " + ids + "  ");
    if (at == std::string::npos)
        return {};
    size_t start = text.rfind('\n', at) + 1;
    std::string line = text.substr(start, text.find('\n', at) - start);
    std::vector<std::string> cells;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        size_t j = line.find("  ", i);
        if (j == std::string::npos)
            j = line.size();
        if (j > i)
            cells.push_back(line.substr(i, j - i));
        i = j;
    }
    // A row without a change starts with its device: give it an empty change cell.
    if (!cells.empty() && cells[0] != "gone" && cells[0] != "appeared" && cells[0] != "changed")
        cells.insert(cells.begin(), "");
    return cells;
}

unsigned mode_of(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// state/rmview, made as rmview makes it: the user's own, closed to others.
std::string private_records(const TempDir &state)
{
    const std::string dir = state / "rmview";
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    return dir;
}

void write_snapshot(const std::string &dir, const std::string &boot, std::uint64_t btime)
{
    rmview::Snapshot s{
        boot, btime, {{"pci0000:00/0000:00:0f.0", "pci", "10ec:8139", "8139too", "boot " + boot}}};
    write_file(dir + "/" + boot + ".snap", rmview::format_snapshot(s));
}

}  // namespace

TEST(Snapshots, FirstRunRecordsThisBootPrivately)
{
    TempDir state;
    Result first = run(fixture("classic-pc/root"), state.path(), "/IRQ");
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string dir = state / "rmview";
    const std::string file = dir + "/" + kFirstBoot + ".snap";
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
    std::string text = read_file(file);
    rmview::Snapshot s;
    ASSERT_TRUE(rmview::parse_snapshot(text, s));
    EXPECT_EQ(s.boot_id, kFirstBoot);
    EXPECT_EQ(s.btime, 946720800u);
    auto has = [&](const std::string &rel, const std::string &ids, const std::string &driver) {
        for (const auto &e : s.entries)
            if (e.rel == rel && e.ids == ids && e.driver == driver)
                return true;
        return false;
    };
    EXPECT_TRUE(has("pci0000:00/0000:00:07.2/usb1/1-2", "0781:5151", "usb"));
    EXPECT_TRUE(has("pci0000:00/0000:00:11.0", "1274:1371", ""));
    EXPECT_TRUE(has("pnp0/00:09", "PNP0700", ""));
    // Nothing temporary is left behind, and a second run of the same boot leaves the record alone.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 1);
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
    auto before = fs::last_write_time(file);
    ASSERT_EQ(run(fixture("classic-pc/root"), state.path(), "/DMA").status, 0);
    EXPECT_EQ(fs::last_write_time(file), before);

    Result dp = run(fixture("classic-pc/root"), state.path(), "/DP");
    EXPECT_EQ(dp.status, 0);
    EXPECT_NE(dp.out.find("No earlier boot has been recorded in"), std::string::npos) << dp.out;
}

TEST(Snapshots, NextBootShowsTheEarlierTreeWithChangesMarked)
{
    TempDir state, work;
    ASSERT_EQ(run(fixture("classic-pc/root"), state.path(), "/DC").status, 0);

    // The next boot: the flash drive is gone, a printer is plugged in, the sound card got a driver.
    std::string root = work / "root";
    copy_tree(fixture("classic-pc/root"), root);
    write_file(root + "/proc/sys/kernel/random/boot_id", kSecondBoot + "\n");
    write_file(root + "/proc/stat", "btime 946807200\n");
    const std::string usb = root + "/sys/devices/pci0000:00/0000:00:07.2/usb1/";
    fs::remove(root + "/sys/bus/usb/devices/1-2");
    fs::remove(root + "/sys/bus/usb/devices/1-2:1.0");
    fs::remove_all(usb + "1-2");
    write_file(usb + "1-3/uevent", "DRIVER=usb\nDEVTYPE=usb_device\nPRODUCT=3f0/4117/100\n");
    fs::create_symlink("../../../devices/pci0000:00/0000:00:07.2/usb1/1-3",
                       root + "/sys/bus/usb/devices/1-3");
    write_file(root + "/sys/devices/pci0000:00/0000:00:11.0/uevent",
               "DRIVER=snd_ens1371\nPCI_CLASS=40100\nPCI_ID=1274:1371\n");

    Result dp = run(root, state.path(), "/DP");
    ASSERT_EQ(dp.status, 0) << dp.err;
    EXPECT_NE(dp.out.find("previous  " + kFirstBoot + "  2000-01-01 10:00:00 UTC"),
              std::string::npos)
        << dp.out;
    EXPECT_NE(dp.out.find("current   " + kSecondBoot + "  2000-01-02 10:00:00 UTC"),
              std::string::npos);
    // Change, device, ids, driver then, bus, driver now, description.
    auto flash = row_of(dp.out, "0781:5151");
    ASSERT_GE(flash.size(), 3u) << dp.out;
    EXPECT_EQ(flash[0], "gone");
    EXPECT_EQ(flash[1], "1-2");
    EXPECT_EQ(row_of(dp.out, "if:8/6/80")[0], "gone");
    EXPECT_EQ(row_of(dp.out, "03f0:4117")[0], "appeared");
    auto sound = row_of(dp.out, "1274:1371");
    ASSERT_GE(sound.size(), 6u) << dp.out;
    EXPECT_EQ(sound[0], "changed");
    EXPECT_EQ(sound[3], "-");  // no driver then
    EXPECT_EQ(sound[5], "snd_ens1371");
    EXPECT_EQ(row_of(dp.out, "046d:c00e")[0], "");
    // The new device sits under the same hub as the one that went.
    EXPECT_LT(dp.out.find("0781:5151"), dp.out.find("03f0:4117"));
    EXPECT_LT(dp.out.find("1d6b:0001"), dp.out.find("0781:5151"));
    EXPECT_NE(dp.out.find("\n1 appeared, 2 gone, 1 changed\n"), std::string::npos) << dp.out;

    // Both boots are kept now. The first boot started before the second, so the second's
    // record is no previous boot of the first.
    EXPECT_EQ(std::distance(fs::directory_iterator(state / "rmview"), {}), 2);
    Result back = run(fixture("classic-pc/root"), state.path(), "/DP");
    EXPECT_EQ(back.out.find(kSecondBoot), std::string::npos) << back.out;
    EXPECT_NE(back.out.find("No earlier boot has been recorded"), std::string::npos) << back.out;
}

TEST(Snapshots, NewestEarlierBootByBootTimeAndOnlyTenKept)
{
    TempDir state;
    const std::string dir = state / "rmview";
    fs::create_directories(dir);
    // Boot ids sort opposite to boot times, so order by name would pick the wrong one.
    for (int i = 1; i <= 12; ++i) {
        char id[64];
        std::snprintf(id, sizeof id, "%08x-0000-4000-8000-000000000000", 0xff - i);
        write_snapshot(dir, id, 900000000u + static_cast<unsigned>(i));
    }
    write_file(dir + "/broken.snap", "rmview-snapshot 1\nboot_id ../../etc\nbtime x\n");
    write_file(dir + "/notes.txt", "not a snapshot\n");

    Result dp = run(fixture("classic-pc/root"), state.path(), "/DP");
    ASSERT_EQ(dp.status, 0) << dp.err;
    EXPECT_NE(dp.out.find("previous  000000f3-0000-4000-8000-000000000000"), std::string::npos)
        << dp.out;

    // Recording this boot kept the ten newest by boot time: this one and the nine latest earlier
    // ones.
    std::vector<std::string> snaps;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.path().extension() == ".snap" && e.path().filename() != "broken.snap")
            snaps.push_back(e.path().filename());
    std::sort(snaps.begin(), snaps.end());
    ASSERT_EQ(snaps.size(), 10u);
    EXPECT_TRUE(fs::exists(dir + "/" + kFirstBoot + ".snap"));
    for (const char *gone : {"000000fe", "000000fd", "000000fc"})
        EXPECT_FALSE(fs::exists(dir + "/" + gone + "-0000-4000-8000-000000000000.snap")) << gone;
    EXPECT_TRUE(fs::exists(dir + "/notes.txt"));
}

TEST(Snapshots, UnwritableStateIsANoteNotAFailure)
{
    TempDir tmp;
    // A path below a regular file can't be created, even by root.
    write_file(tmp / "file", "x");
    const std::string state = tmp / "file/state";
    Result dc = run(fixture("classic-pc/root"), state, "/DC");
    EXPECT_EQ(dc.status, 0);
    EXPECT_NE(dc.out.find("Note: This boot is not recorded for a later /DP:"), std::string::npos)
        << dc.out;
    EXPECT_NE(dc.out.find("10ec:8139"), std::string::npos) << dc.out;
    Result dp = run(fixture("classic-pc/root"), state, "/DP");
    EXPECT_EQ(dp.status, 0);
    EXPECT_EQ(dp.out.find("previous  "), std::string::npos) << dp.out;
    EXPECT_NE(dp.out.find("Note: This boot is not recorded for a later /DP:"), std::string::npos)
        << dp.out;
    Result irq = run(fixture("classic-pc/root"), state, "/IRQ");
    EXPECT_EQ(irq.status, 0);
    EXPECT_EQ(irq.err, "");

    // Neither XDG_STATE_HOME nor HOME: still a report.
    Result none =
        run_rmview({"/DP"}, {{"XDG_STATE_HOME", ""}, {"HOME", ""}, {"RMVIEW_SYSROOT", ""}});
    EXPECT_TRUE(none.status == 0 || none.status == 3) << none.err;
    EXPECT_NE(none.out.find("neither XDG_STATE_HOME nor HOME"), std::string::npos) << none.out;
}

TEST(Snapshots, CapturedTreesNeverTouchTheUsersRecords)
{
    TempDir state;
    const std::string dir = private_records(state);
    write_snapshot(dir, "0a0a0a0a-0000-4000-8000-000000000000", 900000000);
    const auto before = fs::last_write_time(dir);
    for (const char *sw : {"/IRQ", "/DC", "/DP"}) {
        Result r = run_rmview({"--sysroot", fixture("classic-pc/root"), sw},
                              {{"XDG_STATE_HOME", state.path()}, {"RMVIEW_SYSROOT", ""}});
        EXPECT_EQ(r.status, 0) << sw << r.err;
        // Neither written nor read: the user's earlier boot is not compared with the capture.
        EXPECT_EQ(r.out.find("0a0a0a0a"), std::string::npos) << r.out;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 1);
    EXPECT_EQ(fs::last_write_time(dir), before);
}

TEST(Snapshots, ALaterBootIsNeverThePreviousOne)
{
    TempDir state;
    const std::string dir = private_records(state);
    // The fixture booted at 946720800: one record from a day later, one from a day before.
    write_snapshot(dir, "0b0b0b0b-0000-4000-8000-000000000000", 946720800 + 86400);
    write_snapshot(dir, "0c0c0c0c-0000-4000-8000-000000000000", 946720800);
    Result dp = run(fixture("classic-pc/root"), state.path(), "/DP");
    EXPECT_EQ(dp.out.find("0b0b0b0b"), std::string::npos) << dp.out;
    EXPECT_EQ(dp.out.find("0c0c0c0c"), std::string::npos) << dp.out;  // started no earlier
    EXPECT_NE(dp.out.find("No earlier boot has been recorded"), std::string::npos) << dp.out;
    write_snapshot(dir, "0d0d0d0d-0000-4000-8000-000000000000", 946720800 - 86400);
    dp = run(fixture("classic-pc/root"), state.path(), "/DP");
    EXPECT_NE(dp.out.find("previous  0d0d0d0d"), std::string::npos) << dp.out;
}

TEST(Snapshots, ForeignFoldersAndPlantedFilesAreRefused)
{
    TempDir state;
    const std::string dir = private_records(state);
    write_snapshot(dir, "0e0e0e0e-0000-4000-8000-000000000000", 900000000);
    // Links to an endless device and to a record elsewhere, and a record of another user's.
    for (int i = 0; i < 20; ++i)
        fs::create_symlink("/dev/zero", dir + "/zero" + std::to_string(i) + ".snap");
    TempDir elsewhere;
    write_snapshot(elsewhere.path(), "0f0f0f0f-0000-4000-8000-000000000000", 900000001);
    fs::create_symlink(elsewhere / "0f0f0f0f-0000-4000-8000-000000000000.snap",
                       dir + "/0f0f0f0f-0000-4000-8000-000000000000.snap");
    write_snapshot(dir, "01010101-0000-4000-8000-000000000000", 900000002);
    const std::string foreign = dir + "/01010101-0000-4000-8000-000000000000.snap";
    if (geteuid() == 0) {
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    }
    Result dp = run(fixture("classic-pc/root"), state.path(), "/DP");
    EXPECT_EQ(dp.status, 0) << dp.err;
    EXPECT_NE(dp.out.find("previous  0e0e0e0e"), std::string::npos) << dp.out;
    EXPECT_NE(dp.out.find("refused: not regular files of this user's"), std::string::npos)
        << dp.out;

    // A folder others may write into, or one of another user's, is not used at all.
    fs::permissions(dir, fs::perms::others_write, fs::perm_options::add);
    dp = run(fixture("classic-pc/root"), state.path(), "/DP");
    EXPECT_EQ(dp.out.find("0e0e0e0e"), std::string::npos) << dp.out;
    EXPECT_NE(dp.out.find("is writable by other users, so its records are not trusted"),
              std::string::npos)
        << dp.out;
    fs::permissions(dir, fs::perms::others_write, fs::perm_options::remove);
    if (geteuid() != 0)
        GTEST_SKIP() << "handing the folder to another user needs root";
    ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    dp = run(fixture("classic-pc/root"), state.path(), "/DP");
    EXPECT_EQ(dp.out.find("0e0e0e0e"), std::string::npos) << dp.out;
    EXPECT_NE(dp.out.find("belongs to another user"), std::string::npos) << dp.out;
}
