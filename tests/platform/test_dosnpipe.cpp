// Named pipes: a client of the same user is served through the pipe's handle,
// one of another user is turned away, and closing removes the name.
#include "dostest.h"

#include <string>
#include <thread>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

namespace {

// Connects to the pipe, sends the text and returns all that came back.
std::string Ask(const std::string &name, const std::string &text)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", name.c_str());
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return "(no connection)";
    }
    // A client turned away may find the connection closed before it writes.
    [[maybe_unused]] ssize_t sent = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    std::string reply;
    char buffer[256];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        reply.append(buffer, static_cast<size_t>(n));
    close(fd);
    return reply;
}

// Answers each client: "re:" and what it sent.
void Serve(HPIPE pipe, int clients)
{
    for (int i = 0; i < clients && DosConnectNPipe(pipe) == NO_ERROR; ++i) {
        std::string reply = "re:" + ReadAll(pipe);
        ULONG written = 0;
        DosWrite(pipe, reply.data(), static_cast<ULONG>(reply.size()), &written);
        DosDisConnectNPipe(pipe);
    }
}

class DosNPipe : public TempDir {};

TEST_F(DosNPipe, ServesClientsOfThisUserInTurnAndTurnsOthersAway)
{
    const std::string name = Path("pipe");
    HPIPE pipe = NEW_HANDLE;
    ASSERT_EQ(DosCreateNPipe(name.c_str(), &pipe), NO_ERROR);
    EXPECT_TRUE(IsPrivate(static_cast<int>(pipe)));
    std::thread server(Serve, pipe, 2);
    if (geteuid() == 0) {
        chmod(Path("").c_str(), 0755);
        chmod(name.c_str(), 0777);
        pid_t other = fork();
        if (other == 0) {
            // Another user reaches the socket and gets nothing back.
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(3);
            _exit(Ask(name, "other") == "" ? 0 : 1);
        }
        int status = 0;
        waitpid(other, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(Ask(name, "first"), "re:first");
    EXPECT_EQ(Ask(name, "second"), "re:second");
    server.join();
    EXPECT_EQ(DosClose(pipe), NO_ERROR);
    EXPECT_FALSE(std::filesystem::exists(name));
}

TEST_F(DosNPipe, ClosingEndsAWaitForAClientAndFreesTheName)
{
    const std::string name = Path("pipe");
    HPIPE pipe = NEW_HANDLE;
    ASSERT_EQ(DosCreateNPipe(name.c_str(), &pipe), NO_ERROR);
    APIRET waited = NO_ERROR;
    std::thread server([&] { waited = DosConnectNPipe(pipe); });
    usleep(50 * 1000);
    EXPECT_EQ(DosClose(pipe), NO_ERROR);
    server.join();
    EXPECT_EQ(waited, ERROR_BROKEN_PIPE);
    // The name is free for a new pipe; a leftover socket of ours is replaced.
    ASSERT_EQ(DosCreateNPipe(name.c_str(), &pipe), NO_ERROR);
    HPIPE again = NEW_HANDLE;
    EXPECT_EQ(DosCreateNPipe(name.c_str(), &again), NO_ERROR);
    EXPECT_EQ(DosCreateNPipe(std::string(200, 'x').c_str(), &again), ERROR_FILENAME_EXCED_RANGE);
    EXPECT_EQ(DosConnectNPipe(12345), ERROR_INVALID_HANDLE);
    DosClose(again);
    DosClose(pipe);
}

}  // namespace
