// Reports from another machine: destinations, the ssh command built for them,
// and what failed runs mean, from real ssh runs against a real local sshd.
#include "program.h"
#include "failure.h"
#include "sshd.h"
#include "standin.h"

#include <gtest/gtest.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks how a destination becomes an ssh command line and how that run's end becomes text for a
// message box. The early tests need no network: they build a command into a REPORTCOMMAND, split
// it back into words with Words, and compare those words or the error text. The failure tests feed
// DescribeRemoteFailure hand-made run ends through DescribeRemote. The last group runs the built
// commands against LocalSshServer and watches its control sockets and login count. Many of the
// tests steer the builders through environment variables, so each of them sets what it depends on
// before it calls them.
std::vector<std::string> Words(const REPORTCOMMAND &command)
{
    return SessionWords(command.program, command.inputs);
}

// Puts one blank between words and none at either end, so the result can be compared with
// command.inputs as a whole. From index 1 of {"ssh", "-T", "x"} it gives "-T x"; a start at or
// past the end gives an empty string.
std::string Joined(const std::vector<std::string> &words, size_t from)
{
    std::string joined;
    for (size_t i = from; i < words.size(); ++i)
        joined += (i > from ? " " : "") + words[i];
    return joined;
}

TEST(RemoteHost, DestinationsSshAcceptsPassAndOthersAreRefused)
{
    // A null return means the destination is accepted, otherwise the return value is the refusal's
    // text. Colons alone are no reason to refuse: the bare IPv6 address with a zone passes, while
    // "server:22" further down does not.
    for (const char *accepted :
         {"server", "admin@server.example.org", "ssh://admin@server:2222", "ssh://[::1]:22",
          "ssh://server", "backup-01", "user@domain@host", "fe80::1%eth0"})
        EXPECT_EQ(CheckRemoteHost(accepted), nullptr) << accepted;
    for (const char *refused : {"",
                                "-oProxyCommand=touch /tmp/x",
                                "-p",
                                "two words",
                                "tab\there",
                                "line\nbreak",
                                "del\x7f",
                                " server",
                                "server ",
                                "ssh://-oProxyCommand=x",
                                "user@-oProxyCommand=x",
                                "host;reboot",
                                "$(id)",
                                "`id`",
                                "a|b",
                                "ssh://",
                                "user@",
                                "ssh://user@:22",
                                "quote'd",
                                "back\\slash"})
        EXPECT_NE(CheckRemoteHost(refused), nullptr) << refused;
    // ssh takes a port inside the destination only in the URL form, so the refusal has to show
    // that form to the user and not merely say no.
    for (const char *portAfterColon : {"server:22", "admin@server:2222"}) {
        PCSZ refusal = CheckRemoteHost(portAfterColon);
        ASSERT_NE(refusal, nullptr) << portAfterColon;
        EXPECT_NE(std::string(refusal).find("ssh://user@host:port"), std::string::npos);
    }
    // The limit counts the terminating NUL: a name of REPORT_HOST_MAX characters is one too long,
    // and one character fewer is the longest accepted.
    EXPECT_NE(CheckRemoteHost(std::string(REPORT_HOST_MAX, 'a').c_str()), nullptr);
    EXPECT_EQ(CheckRemoteHost(std::string(REPORT_HOST_MAX - 1, 'a').c_str()), nullptr);
}

// A private runtime folder of the test's own, given back afterwards.
class RuntimeDir {
public:
    // Remembers whether the variable was set at all, apart from its value, because an unset
    // variable and an empty one must each come back as they were. The tests may change the
    // variable again in between; the destructor still restores what was found here.
    RuntimeDir() : dir(MakeTempDir())
    {
        const char *old = getenv("XDG_RUNTIME_DIR");
        had = old != nullptr;
        saved = old ? old : "";
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    ~RuntimeDir()
    {
        if (had)
            setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }
    std::string dir;

private:
    std::string saved;
    bool had;
};

TEST(RemoteCommand, RunsRmviewThroughSshWithTheDestinationAfterTheOptions)
{
    RuntimeDir runtime;
    // A value left in the environment would replace the leading "ssh" word and shift all the
    // positions compared below.
    unsetenv("GANTREL_SSH_COMMAND");
    REPORTCOMMAND command;
    char error[REPORT_MESSAGE_MAX] = "";
    ASSERT_TRUE(
        BuildReportCommand("ssh://admin@server:2222", "/IRQ", &command, error, sizeof error))
        << error;
    std::vector<std::string> words = Words(command);
    // The folder does not exist yet. Building the command is what creates it, which the lstat
    // checks further down rely on.
    std::string folder = runtime.dir + "/gantrel-ssh";
    // clang-format off
    const std::vector<std::string> options = {
        "ssh", "-T",
        "-o", "ConnectTimeout=10",
        "-o", "ServerAliveInterval=5",
        "-o", "ServerAliveCountMax=3",
        "-o", "StrictHostKeyChecking=yes",
        "-o", "UpdateHostKeys=no",
        "-o", "ForwardAgent=no",
        "-o", "ForwardX11=no",
        "-o", "ClearAllForwardings=yes",
        "-o", "PermitLocalCommand=no",
        "-o", "ControlMaster=auto",
        "-o", "ControlPersist=60",
        "-o", "ControlPath=" + folder + "/%C",
        "-o", "BatchMode=yes",  // no dialog to ask for a password in
    };
    // clang-format on
    const size_t count = options.size();
    // Four words follow the options ("--", the destination, "sh", "-c"), then at least one word of
    // script, then the program and its switch. That makes seven or more, hence a size above count
    // + 6, and it keeps the iterator arithmetic below within the vector.
    ASSERT_GT(words.size(), count + 6);
    EXPECT_EQ(std::vector<std::string>(words.begin(), words.begin() + count), options);
    // The "--" ends ssh's option parsing, so what follows can only be taken as the destination and
    // the remote command.
    EXPECT_EQ(std::vector<std::string>(words.begin() + count, words.begin() + count + 4),
              (std::vector<std::string>{"--", "ssh://admin@server:2222", "sh", "-c"}));
    // The remote shell gets one quoted script, then rmview and the switch.
    const std::string script =
        Joined(std::vector<std::string>(words.begin() + count + 4, words.end() - 2), 0);
    // The script holds blanks, so the split has cut it into several words; Joined puts it together
    // again. A quote at each end and none between means the remote login shell passes it to "sh
    // -c" as a single argument.
    EXPECT_EQ(script.front(), '\'');
    EXPECT_EQ(script.back(), '\'');
    EXPECT_EQ(script.find('\'', 1), script.size() - 1) << script;
    EXPECT_EQ(std::vector<std::string>(words.end() - 2, words.end()),
              (std::vector<std::string>{"rmview", "/IRQ"}));
    // The inputs string is the words after the program with exactly one blank between them, so
    // splitting and joining again loses nothing.
    EXPECT_EQ(command.inputs, Joined(words, 1));

    struct stat st;
    // lstat does not follow a link, so a symbolic link in the folder's place would fail the
    // directory check instead of passing on behalf of its target.
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());

    // The close command must carry the same options as the report command, above all the same
    // ControlPath, or ssh would look for a different socket. "-O stop" then speaks to the process
    // that holds the shared connection and does not log in.
    ASSERT_TRUE(BuildCloseCommand("server", &command, error, sizeof error)) << error;
    words = Words(command);
    EXPECT_EQ(std::vector<std::string>(words.begin(), words.begin() + count), options);
    EXPECT_EQ(std::vector<std::string>(words.begin() + count, words.end()),
              (std::vector<std::string>{"-o", "LogLevel=QUIET", "-O", "stop", "--", "server"}));
}

TEST(RemoteCommand, TheSshCommandVariableIsSplitAtBlanksWithoutAShell)
{
    RuntimeDir runtime;
    // Leading, trailing and repeated blanks and the tab only separate words. "$HOME;x" must come
    // through unchanged, since no shell expands it or ends a command at the semicolon. Five words
    // come from the variable, and the sixth is the "-T" that the builder adds.
    setenv("GANTREL_SSH_COMMAND", "  /opt/ssh/bin/ssh   -F /home/a/cfg\t-v $HOME;x  ", 1);
    REPORTCOMMAND command;
    char error[REPORT_MESSAGE_MAX] = "";
    ASSERT_TRUE(BuildReportCommand("server", "/HW", &command, error, sizeof error)) << error;
    std::vector<std::string> words = Words(command);
    EXPECT_EQ(
        std::vector<std::string>(words.begin(), words.begin() + 6),
        (std::vector<std::string>{"/opt/ssh/bin/ssh", "-F", "/home/a/cfg", "-v", "$HOME;x", "-T"}));
    // A value of nothing but blanks yields no words, and so counts as unset: the program falls
    // back to plain "ssh".
    setenv("GANTREL_SSH_COMMAND", " \t ", 1);
    ASSERT_TRUE(BuildReportCommand("server", "/HW", &command, error, sizeof error)) << error;
    EXPECT_STREQ(command.program, "ssh");
    unsetenv("GANTREL_SSH_COMMAND");
}

TEST(RemoteCommand, RefusedDestinationsBuildNothing)
{
    RuntimeDir runtime;
    REPORTCOMMAND command;
    for (const char *refused : {"-oProxyCommand=x", "two words"}) {
        char error[REPORT_MESSAGE_MAX] = "";
        EXPECT_FALSE(BuildReportCommand(refused, "/IRQ", &command, error, sizeof error));
        // The builder passes on CheckRemoteHost's own text, so the user reads the same reason
        // whichever of the two refused.
        EXPECT_STREQ(error, CheckRemoteHost(refused));
        EXPECT_FALSE(BuildCloseCommand(refused, &command, error, sizeof error));
    }
    // An empty destination is where the two builders differ: a report then runs on this machine,
    // but there is no connection to close, so the close command is refused.
    char error[REPORT_MESSAGE_MAX] = "";
    EXPECT_FALSE(BuildCloseCommand("", &command, error, sizeof error));
    EXPECT_STREQ(error, CheckRemoteHost(""));
}

// No destination is this machine: rmview itself, with the switch as its one word.
TEST(RemoteCommand, NoDestinationRunsRmviewHere)
{
    // Null and the empty string both mean this machine, and both leave command.destination empty,
    // so later code can tell a local run by that field.
    for (const char *here : {"", static_cast<const char *>(nullptr)}) {
        REPORTCOMMAND command;
        char error[REPORT_MESSAGE_MAX] = "";
        ASSERT_TRUE(BuildReportCommand(here, "/DA", &command, error, sizeof error)) << error;
        EXPECT_EQ(Words(command), (std::vector<std::string>{"rmview", "/DA"}));
        EXPECT_STREQ(command.destination, "");
    }
}

// Every word is checked where the command is written, whichever source it
// comes from: one with a blank would start a different command.
TEST(RemoteCommand, AWordWithABlankIsRefusedWhereverItComesFrom)
{
    RuntimeDir runtime;
    // The folder is really created, so the blank in its name, and not a missing folder, is what
    // the build has to object to.
    const std::string blankFolder = runtime.dir + "/run time";
    std::filesystem::create_directory(blankFolder);
    const struct {
        const char *what;
        const char *destination;
        const char *reportSwitch;
        std::string runtimeDir;
    } cases[] = {
        {"a connection folder with a blank", "server", "/IRQ", blankFolder},
        {"a switch with a blank, remote", "server", "/IRQ /P", runtime.dir},
        {"a switch with a blank, here", nullptr, "/IRQ /P", runtime.dir},
        {"a switch with a tab, here", nullptr, "/IRQ\t/P", runtime.dir},
    };
    for (const auto &c : cases) {
        // Set for each case, since the first one points the variable at the folder with the blank
        // and the later ones need a usable folder to show that the switch alone is refused.
        setenv("XDG_RUNTIME_DIR", c.runtimeDir.c_str(), 1);
        REPORTCOMMAND command;
        char error[REPORT_MESSAGE_MAX] = "";
        EXPECT_FALSE(
            BuildReportCommand(c.destination, c.reportSwitch, &command, error, sizeof error))
            << c.what;
        EXPECT_STREQ(error, "A word of the command holds a blank or a control character.")
            << c.what;
    }
}

// A connection folder that someone else could reach or replace is never used.
// Without a runtime folder, or with one whose path leaves no room for a
// socket's name, the connections live in the user's cache folder, which
// nobody else can make first.
TEST(RemoteCommand, TheConnectionFolderFallsBackToTheCacheFolder)
{
    RuntimeDir runtime;
    // Only the parent of this path exists. The builder has to create both "cache" and the
    // "gantrel-ssh" folder inside it.
    const std::string cache = MakeTempDir() + "/cache";
    // A socket path on Linux has room for 108 bytes. The slash and 60 letters take 61,
    // "/gantrel-ssh/" 13 and the 40 hex digits that ssh puts in for %C another 40: 114 before the
    // temporary folder's own name is counted.
    const std::string longRuntime = runtime.dir + "/" + std::string(60, 'r');
    std::filesystem::create_directory(longRuntime);
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    const struct {
        const char *what;
        const char *runtimeDir;
        std::string folder;
    } cases[] = {
        {"no runtime folder", nullptr, cache + "/gantrel-ssh"},
        {"a runtime folder too long for a socket", longRuntime.c_str(), cache + "/gantrel-ssh"},
        {"a runtime folder that fits", runtime.dir.c_str(), runtime.dir + "/gantrel-ssh"},
    };
    for (const auto &c : cases) {
        if (c.runtimeDir)
            setenv("XDG_RUNTIME_DIR", c.runtimeDir, 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        REPORTCOMMAND command;
        char error[REPORT_MESSAGE_MAX] = "";
        ASSERT_TRUE(BuildReportCommand("server", "/IRQ", &command, error, sizeof error))
            << c.what << ": " << error;
        // The blank at the end of the searched text marks the end of the word, so a path that goes
        // on after %C would not match.
        EXPECT_NE(std::string(command.inputs).find("ControlPath=" + c.folder + "/%C "),
                  std::string::npos)
            << c.what << ": " << command.inputs;
        struct stat st;
        ASSERT_EQ(lstat(c.folder.c_str(), &st), 0) << c.what;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << c.what;
    }
    // Nowhere short enough: said so, with what to do.
    setenv("XDG_RUNTIME_DIR", longRuntime.c_str(), 1);
    // With both places too long there is no fallback left, so the build has to fail and name the
    // variable the user can set.
    setenv("XDG_CACHE_HOME", longRuntime.c_str(), 1);
    REPORTCOMMAND command;
    char error[REPORT_MESSAGE_MAX] = "";
    EXPECT_FALSE(BuildReportCommand("server", "/IRQ", &command, error, sizeof error));
    EXPECT_NE(std::string(error).find("Set XDG_RUNTIME_DIR"), std::string::npos) << error;
    unsetenv("XDG_CACHE_HOME");
}

// GANTREL_REMOTE_RMVIEW names the remote program; the remote shell reads it,
// so only a plain name or path is taken.
TEST(RemoteCommand, TheRemoteProgramCanBeNamedButNotWithShellCharacters)
{
    RuntimeDir runtime;
    REPORTCOMMAND command;
    char error[REPORT_MESSAGE_MAX] = "";
    setenv("GANTREL_REMOTE_RMVIEW", "/opt/rmview/bin/rmview", 1);
    ASSERT_TRUE(BuildReportCommand("server", "/IRQ", &command, error, sizeof error)) << error;
    const std::vector<std::string> words = Words(command);
    // The program is the second word from the end, because the switch follows it.
    EXPECT_EQ(words[words.size() - 2], "/opt/rmview/bin/rmview");
    // Besides blanks and expansions this covers "~", which the remote shell would expand, and a
    // leading dash, which could be read as an option.
    for (const char *refused : {"rm view", "$(id)", "a;b", "~/bin/rmview", "-x", "`id`"}) {
        setenv("GANTREL_REMOTE_RMVIEW", refused, 1);
        EXPECT_FALSE(BuildReportCommand("server", "/IRQ", &command, error, sizeof error))
            << refused;
        EXPECT_NE(std::string(error).find("GANTREL_REMOTE_RMVIEW"), std::string::npos) << error;
    }
    unsetenv("GANTREL_REMOTE_RMVIEW");
}

TEST(RemoteCommand, AnUnsafeConnectionFolderIsRefusedWithItsPath)
{
    RuntimeDir runtime;
    std::string folder = runtime.dir + "/gantrel-ssh";
    std::string elsewhere = MakeTempDir();
    // Each case puts something different at the path where the builder wants its folder. The
    // lambdas run later, inside the loop, after the path has been cleared.
    struct Case {
        const char *what;
        std::function<void()> make;
        bool asRootOnly;
    } cases[] = {
        {"open to others", [&] { mkdir(folder.c_str(), 0755); }, false},
        {"a link to a folder of our own", [&] { symlink(elsewhere.c_str(), folder.c_str()); },
         false},
        {"a file", [&] { std::ofstream(folder) << "x"; }, false},
        {"another user's",
         [&] {
             // The mode is the one the builder wants, so the foreign owner is the only thing wrong
             // with this folder.
             mkdir(folder.c_str(), 0700);
             chown(folder.c_str(), 65534, 65534);
         },
         true},
    };
    for (const Case &c : cases) {
        // Giving a folder to another user takes root's rights, so without them the case is left
        // out instead of failing for the wrong reason.
        if (c.asRootOnly && geteuid() != 0)
            continue;
        // Clears what the previous case left. For the link this removes the link itself and not
        // the folder it points to.
        std::filesystem::remove_all(folder);
        c.make();
        REPORTCOMMAND command;
        char error[REPORT_MESSAGE_MAX] = "";
        EXPECT_FALSE(BuildReportCommand("server", "/IRQ", &command, error, sizeof error)) << c.what;
        EXPECT_NE(std::string(error).find(folder), std::string::npos) << c.what << ": " << error;
    }
    // With the path free again the same call succeeds, which shows that the refusals came from
    // what stood there and that no refusal is remembered.
    std::filesystem::remove_all(folder);
    REPORTCOMMAND command;
    char error[REPORT_MESSAGE_MAX] = "";
    EXPECT_TRUE(BuildReportCommand("server", "/IRQ", &command, error, sizeof error)) << error;
}

// The box's text for a run from the destination that ended so.
struct RemoteEnd {
    // An exit status when zero or positive, and a signal number with its sign turned when
    // negative: -9 stands for signal 9.
    LONG status;
    std::string head, tail;
    ULONG lines = 0, quietSeconds = 0;
};

// Fills in just the command fields and the run's end that the cases here need, with everything
// else zero. The size is a parameter so that a test can ask for a message that has to be cut.
std::string DescribeRemote(const char *destination, const RemoteEnd &how, ULONG size = 4096,
                           bool *failed = nullptr)
{
    REPORTCOMMAND command = {};
    snprintf(command.destination, sizeof command.destination, "%s", destination);
    snprintf(command.sshCommand, sizeof command.sshCommand, "%s", "ssh -F /home/a/cfg");
    REPORTEND end = {};
    end.errors = how.head;  // how standard error began
    snprintf(end.errorTail, sizeof end.errorTail, "%s", how.tail.c_str());
    end.lines = how.lines;
    end.quietSeconds = how.quietSeconds;
    // The vector starts out as zeros, so the text returned is empty when DescribeRemoteFailure
    // writes nothing.
    std::vector<char> message(size);
    bool said = DescribeRemoteFailure(&command, how.status, &end, message.data(), size);
    if (failed)
        *failed = said;
    return message.data();
}

TEST(RemoteFailure, MessagesNameTheDestinationAndKeepSshsWordsReadable)
{
    bool failed = true;
    // Neither status 0 nor status 3 is a failure to tell about, even with words on standard error.
    // Status 3 is a partial report that gives its reasons itself.
    EXPECT_EQ(DescribeRemote("server", {0, "", "noise"}, 4096, &failed), "");
    EXPECT_FALSE(failed);
    EXPECT_EQ(DescribeRemote("server", {3, "", ""}, 4096, &failed), "");
    EXPECT_FALSE(failed);

    std::string shown = DescribeRemote("server", {-9, "", ""}, 4096, &failed);
    EXPECT_TRUE(failed);
    EXPECT_NE(shown.find("signal 9"), std::string::npos) << shown;
    // With nothing on standard error, the phrase that introduces ssh's words must not appear with
    // nothing after it.
    EXPECT_EQ(shown.find("message was"), std::string::npos) << shown;

    // ssh's banner rows and CRs go; only the last ten lines stay.
    std::string tail = "@@@@@@@@@@@@\r\n@    WARNING    @\r\n@@@@@@@@@@@@\r\n";
    for (int i = 1; i <= 12; ++i)
        tail += "line " + std::to_string(i) + "\r\n";
    shown = DescribeRemote("box", {255, "", tail});
    EXPECT_EQ(shown.find('\r'), std::string::npos);
    EXPECT_EQ(shown.find("@@@"), std::string::npos);
    EXPECT_EQ(shown.find("line 2\n"), std::string::npos);
    EXPECT_NE(shown.find("\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\nline 9\nline "
                         "10\nline 11\nline 12"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("box"), std::string::npos);

    // A small buffer holds the start of the message, terminated.
    const std::string whole = DescribeRemote("server", {1, "", "boom"});
    // 24 bytes hold 23 characters and the terminating NUL, so the cut text equals the first 23
    // characters of the whole.
    EXPECT_EQ(DescribeRemote("server", {1, "", "boom"}, 24), whole.substr(0, 23));
}

// What each way of failing tells, beyond ssh's own words.
TEST(RemoteFailure, EachCauseIsToldInItsOwnWords)
{
    // A full changed-key warning, so that the fingerprint has to be found in the middle of other
    // text. It is longer than a box should repeat, which is why the case below looks for the
    // fingerprint and the command to type.
    const std::string changedKey =
        "@@@@@\nWARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!\n@@@@@\n"
        "The fingerprint for the ED25519 key sent by the remote host is\n"
        "SHA256:AbCdEf0123456789abcdef0123456789ABCDEFabcde.\nPlease contact your system "
        "administrator.\nAdd correct host key in /k to get rid of this message.\nOffending "
        "ED25519 key in /k:1\nHost key for h has changed and you have requested strict "
        "checking.\nHost key verification failed.\n";
    // Status 255 is ssh's own error exit, so those cases differ by the other fields. 15 quiet
    // seconds match the options above, three unanswered probes 5 seconds apart; 31 lines with 1
    // quiet second is a lost connection; 0 lines means that no report began. Status 127 is the
    // shell's "command not found". The older rmview case needs both ends of standard error: the
    // complaint from the head and the version from the tail.
    const struct {
        const char *what;
        RemoteEnd how;
        std::vector<std::string> says;
    } cases[] = {
        {"a shared connection that went silent",
         {255, "", "", 12, 15},
         {"server stopped answering", "15 seconds"}},
        {"a connection lost mid-report", {255, "", "", 31, 1}, {"lost after 31 lines"}},
        {"a connection lost at once", {255, "", "", 0, 0}, {"closed before the report"}},
        {"ssh's own word for a stopped machine",
         {255, "", "Timeout, server server not responding.\n"},
         {"server stopped answering", "Timeout, server"}},
        {"a changed key shows its fingerprint",
         {255, "", changedKey},
         {"has CHANGED", "\"ssh -F /home/a/cfg server\"",
          "fingerprint SHA256:AbCdEf0123456789abcdef0123456789ABCDEFabcde."}},
        {"an unknown key is accepted in a terminal with the same ssh",
         {255, "", "Host key verification failed.\n"},
         {"\"ssh -F /home/a/cfg server\""}},
        {"an older rmview",
         {2, "rmview: unknown switch '/HW'\n", "  -V, --version\nrmview 0.0.9\n"},
         {"older than this Gantrel", "\"rmview 0.0.9\"", "rmview: unknown switch '/HW'"}},
        {"no rmview", {127, "", "sh: 1: rmview: not found\n"}, {"~/.local/bin"}},
    };
    for (const auto &c : cases) {
        const std::string shown = DescribeRemote("server", c.how);
        // The phrases are looked up one by one, so the wording between them may change without
        // breaking the test.
        for (const std::string &words : c.says)
            EXPECT_NE(shown.find(words), std::string::npos)
                << c.what << ": lacks " << words << " in\n"
                << shown;
    }
}

// ---- Real runs against a local sshd -----------------------------------------------

class RemoteRuns : public ::testing::Test {
protected:
    // A fatal failure here makes googletest skip the test body, so no test runs against a server
    // that did not start.
    void SetUp() override { ASSERT_TRUE(server.running()) << server.problem; }
    CommandResult runReport(const char *destination, const char *reportSwitch = "/IRQ")
    {
        REPORTCOMMAND command;
        char error[REPORT_MESSAGE_MAX] = "";
        // EXPECT and not ASSERT, because googletest's ASSERT returns without a value and so cannot
        // be used in a function that returns a result.
        EXPECT_TRUE(BuildReportCommand(destination, reportSwitch, &command, error, sizeof error))
            << error;
        return RunCommand(Words(command));
    }
    void closeConnection(const char *destination)
    {
        REPORTCOMMAND command;
        char error[REPORT_MESSAGE_MAX] = "";
        ASSERT_TRUE(BuildCloseCommand(destination, &command, error, sizeof error)) << error;
        CommandResult closed = RunCommand(Words(command));
        EXPECT_TRUE(closed.finished);
        // The close must be silent on both streams, as it may run when no window is left to show
        // its words. LogLevel=QUIET in the close command is there for this.
        EXPECT_EQ(closed.out + closed.err, "");
    }
    // Each test gets a fixture object of its own and with it a new server, so login counts and
    // sockets start from nothing.
    LocalSshServer server;
};

TEST_F(RemoteRuns, ARemoteReportIsWhatTheRemoteRmviewWrote)
{
    server.putRemoteTool("printf 'remote %s from %s\\n' \"$1\" \"${SSH_CONNECTION%% *}\"");
    for (const std::string &destination :
         {std::string(SSH_ALIAS),
          "ssh://" + server.user + "@127.0.0.1:" + std::to_string(server.port)}) {
        CommandResult run = runReport(destination.c_str(), "/DMA");
        ASSERT_TRUE(run.finished) << destination;
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "remote /DMA from 127.0.0.1\n") << destination;
        EXPECT_EQ(run.err, "");
        // ControlPersist=60 would keep the connection open for a minute after the report, so it is
        // closed here before the next form of the destination is tried.
        closeConnection(destination.c_str());
    }
}

TEST_F(RemoteRuns, TheConnectionIsSharedAndClosedByTheCloseRoutine)
{
    server.putRemoteTool("printf 'remote %s\\n' \"$1\"");
    EXPECT_TRUE(server.controlSockets().empty());
    CommandResult first = runReport(SSH_ALIAS, "/IRQ");
    ASSERT_TRUE(first.finished);
    EXPECT_EQ(first.out, "remote /IRQ\n");
    std::vector<std::string> sockets = server.controlSockets();
    ASSERT_EQ(sockets.size(), 1u);
    // Searching backwards from position 0 can only match at the start, so this is a test for a
    // prefix.
    EXPECT_EQ(sockets[0].rfind(server.runtimeDir + "/gantrel-ssh/", 0), 0u) << sockets[0];
    int logins = server.acceptedLogins();
    EXPECT_EQ(logins, 1);

    CommandResult second = runReport(SSH_ALIAS, "/MEM");
    ASSERT_TRUE(second.finished);
    EXPECT_EQ(second.out, "remote /MEM\n");
    // An unchanged count shows that the second report went over the first one's connection, and
    // the same socket list shows that no other was made.
    EXPECT_EQ(server.acceptedLogins(), logins) << "the second report logged in again";
    EXPECT_EQ(server.controlSockets(), sockets);

    // The routine for the program's end starts the close and does not wait.
    CloseRemoteConnections();
    // Waits at most 100 times a tenth of a second, ten seconds in all, and stops as soon as the
    // socket is gone.
    for (int tenth = 0; tenth < 100 && !server.controlSockets().empty(); ++tenth)
        usleep(100 * 1000);
    EXPECT_TRUE(server.controlSockets().empty());
    // Closed for every destination used: a later close has nothing left to do.
    CloseRemoteConnections();

    // Closing must not stop the destination from being used again: a new report logs in afresh,
    // which adds exactly one to the count.
    CommandResult third = runReport(SSH_ALIAS, "/IO");
    EXPECT_EQ(third.out, "remote /IO\n");
    EXPECT_EQ(server.acceptedLogins(), logins + 1);
}

}  // namespace
