// The JSON documents as a program reads them: the header that names the machine, and the facts.
#include <gtest/gtest.h>

#include <ctime>

#include "helpers.h"

using namespace rmtest;

namespace {

Result json_report(const std::vector<std::string> &args)
{
    TempDir state;
    std::vector<std::string> a = args;
    a.push_back("--json");
    return run_rmview(a, {{"XDG_STATE_HOME", state.path()}, {"RMVIEW_SYSROOT", ""}});
}

std::string utc(std::time_t t)
{
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "\"%Y-%m-%dT%H:%M:%SZ\"", &tm);
    return buf;
}

std::string first_line(const std::string &path)
{
    std::string text = read_file(path);
    return text.substr(0, text.find('\n'));
}

}  // namespace

TEST(Header, NamesTheCapturedMachineAndWhenTheReportWasMade)
{
    std::time_t before = std::time(nullptr);
    Result r = json_report({"--sysroot", fixture("classic-pc/root"), "/IRQ"});
    std::time_t after = std::time(nullptr);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(jq(".header | del(.time)", r.out),
              "{\"schema\":2,\"report\":\"irq\",\"host\":\"classic-pc\","
              "\"boot_id\":\"5b0c7d8e-1111-4222-8333-944455566677\",\"kernel\":\"6.1.0-13-686\","
              "\"rmview_version\":\"" RMVIEW_VERSION "\"}");
    std::string made = jq(".header.time", r.out);
    EXPECT_TRUE(made == utc(before) || made == utc(after)) << made;
}

TEST(Header, NamesThisMachineInTextAndJson)
{
    std::string host = first_line("/proc/sys/kernel/hostname");
    std::string kernel = first_line("/proc/sys/kernel/osrelease");
    TempDir state;
    Result text = run_rmview({"/DMA"}, {{"XDG_STATE_HOME", state.path()}, {"RMVIEW_SYSROOT", ""}});
    EXPECT_EQ(text.out.substr(0, text.out.find('\n')),
              "Host: " + host + " (kernel " + kernel + ")");
    Result json = json_report({"/DMA"});
    EXPECT_EQ(jq(".header | [.host, .kernel, .boot_id]", json.out),
              "[\"" + host + "\",\"" + kernel + "\",\"" +
                  first_line("/proc/sys/kernel/random/boot_id") + "\"]");
}
