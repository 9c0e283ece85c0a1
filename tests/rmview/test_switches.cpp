// Every accepted spelling of every switch, and what happens to the rest.
#include <gtest/gtest.h>

#include "helpers.h"

using namespace rmtest;

namespace {

Result run(std::vector<std::string> args)
{
    TempDir state;
    Result r = run_rmview(
        args, {{"XDG_STATE_HOME", state.path()}, {"RMVIEW_SYSROOT", fixture("classic-pc/root")}});
    r.out = replace_all(r.out, state.path(), "$STATE");
    return r;
}

struct Spelling {
    const char *arg;
    const char *report; // expected text of the classic PC
};

constexpr Spelling kSpellings[] = {
    {"/P", "physical"},
    {"/p", "physical"},
    {"-P", "physical"},
    {"-p", "physical"},
    {"--physical", "physical"},
    {"--PHYSICAL", "physical"},
    {"/P1", "physical-planar"},
    {"-p1", "physical-planar"},
    {"--physical=planar", "physical-planar"},
    {"/D", "drivers"},
    {"-d", "drivers"},
    {"--drivers", "drivers"},
    {"/DA", "drivers-all"},
    {"/da", "drivers-all"},
    {"-Da", "drivers-all"},
    {"--drivers=all", "drivers-all"},
    {"/D1", "drivers-planar"},
    {"-d1", "drivers-planar"},
    {"--drivers=planar", "drivers-planar"},
    {"/DC", "detected-current"},
    {"-dc", "detected-current"},
    {"--detected=current", "detected-current"},
    {"/DP", "detected-previous"},
    {"/dp", "detected-previous"},
    {"--detected=previous", "detected-previous"},
    {"/L", "logical"},
    {"-l", "logical"},
    {"--logical", "logical"},
    {"/IRQ", "irq"},
    {"/irq", "irq"},
    {"/Irq", "irq"},
    {"-IRQ", "irq"},
    {"-irq", "irq"},
    {"--irq", "irq"},
    {"/IO", "io"},
    {"-io", "io"},
    {"--io", "io"},
    {"/IOA", "io-all"},
    {"/ioa", "io-all"},
    {"--io-all", "io-all"},
    {"/DMA", "dma"},
    {"-dma", "dma"},
    {"--dma", "dma"},
    {"/MEM", "mem"},
    {"/mem", "mem"},
    {"--mem", "mem"},
    {"/HW", "hw-tree"},
    {"-hw", "hw-tree"},
    {"--hw-tree", "hw-tree"},
};

} // namespace

TEST(Switches, EverySpellingPrintsItsReport)
{
    for (const auto &s : kSpellings) {
        SCOPED_TRACE(s.arg);
        Result r = run({s.arg});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out,
                  read_file(fixture(std::string("classic-pc/expected/") + s.report + ".txt")));
    }
}

TEST(Switches, SysrootOptionAndEnvironmentAgree)
{
    TempDir state;
    const std::string root = fixture("classic-pc/root");
    Result env = run_rmview({"/DMA"}, {{"XDG_STATE_HOME", state.path()}, {"RMVIEW_SYSROOT", root}});
    Result opt = run_rmview({"/DMA", "--sysroot", root},
                            {{"XDG_STATE_HOME", state.path()}, {"RMVIEW_SYSROOT", ""}});
    Result eq = run_rmview({"--sysroot=" + root, "/DMA"},
                           {{"XDG_STATE_HOME", state.path()}, {"RMVIEW_SYSROOT", ""}});
    EXPECT_EQ(env.status, 0);
    EXPECT_EQ(env.out, opt.out);
    EXPECT_EQ(env.out, eq.out);
    EXPECT_NE(env.out.find("floppy"), std::string::npos);
}

TEST(Switches, MistakesAreUsageErrorsOnStderr)
{
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    const Case cases[] = {
        {{}, "no report switch given"},
        {{"/X"}, "unknown switch '/X'"},
        {{"/IRQQ"}, "unknown switch '/IRQQ'"},
        {{"IRQ"}, "unknown switch 'IRQ'"},
        {{"/"}, "unknown switch '/'"},
        {{""}, "unknown switch ''"},
        {{"--irq=1"}, "unknown switch '--irq=1'"},
        {{"--physical=all"}, "unknown switch '--physical=all'"},
        {{"/IRQ", "/DMA"}, "one report at a time"},
        {{"--sysroot"}, "--sysroot needs a directory"},
    };
    for (const auto &c : cases) {
        Result r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.out, "") << c.message;
        EXPECT_NE(r.err.find(std::string("rmview: ") + c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Usage: rmview"), std::string::npos);
    }
}

TEST(Switches, MissingSysrootIsAFailure)
{
    Result r =
        run_rmview({"--sysroot", "/nonexistent/rmview-root", "/IRQ"}, {{"RMVIEW_SYSROOT", ""}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("is not a directory"), std::string::npos) << r.err;
}

TEST(Switches, HelpAndVersionGoToStdout)
{
    for (const char *h : {"-h", "--help", "--HELP", "/?"}) {
        Result r = run({h});
        EXPECT_EQ(r.status, 0) << h;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("Usage: rmview"), std::string::npos) << h;
        EXPECT_NE(r.out.find("Exit status: 0 complete, 1 failure, 2 usage error, 3 partial"),
                  std::string::npos);
        for (const char *sw : {"/IRQ", "/IOA", "/DP", "--hw-tree", "--detected=previous"})
            EXPECT_NE(r.out.find(sw), std::string::npos) << sw;
    }
    for (const char *v : {"-V", "--version"}) {
        Result r = run({v});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("rmview ", 0), 0u) << r.out;
        EXPECT_EQ(r.out.back(), '\n');
    }
}
