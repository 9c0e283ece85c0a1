// gantrel-askpass: what ssh runs, as SSH_ASKPASS, when a Gantrel report
// needs a password or a key's passphrase. It hands ssh's question to that
// Gantrel through the named pipe in GANTREL_ASKPASS_PIPE; Gantrel asks the
// user in a dialog and sends back "1" and the answer, or "0" when none was
// given. The answer goes to ssh on standard output and nowhere else.
//
// A yes/no question (SSH_ASKPASS_PROMPT=confirm) is answered no, since a
// report never accepts a host key or a key's use by itself; a notice
// (SSH_ASKPASS_PROMPT=none) needs no answer.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#define ANSWER_MAX 1024

static int Fail(const char *why)
{
    fprintf(stderr, "gantrel-askpass: %s\n", why);
    return 1;
}

static bool WriteAll(int fd, const char *bytes, size_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Reads to the end of the connection; the length read, or -1.
static ssize_t ReadAll(int fd, char *buffer, size_t size)
{
    size_t used = 0;
    while (used < size) {
        ssize_t n = read(fd, buffer + used, size - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        used += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(used);
}

static int Connect(const char *name)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (strlen(name) >= sizeof address.sun_path)
        return -1;
    strcpy(address.sun_path, name);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int main(int argc, char **argv)
{
    const char *kind = getenv("SSH_ASKPASS_PROMPT");
    if (kind && strcmp(kind, "none") == 0)
        return 0;
    if (kind && strcmp(kind, "confirm") == 0)
        return 1;
    const char *pipeName = getenv("GANTREL_ASKPASS_PIPE");
    if (argc != 2 || !pipeName || !*pipeName)
        return Fail("ssh runs this for Gantrel; it takes ssh's question as its one argument");
    int fd = Connect(pipeName);
    if (fd < 0)
        return Fail("Gantrel is not there to ask");
    char answer[ANSWER_MAX + 2];
    ssize_t got = -1;
    if (WriteAll(fd, argv[1], strlen(argv[1]) + 1))  // with its zero byte
        got = ReadAll(fd, answer, ANSWER_MAX + 1);
    close(fd);
    int status = 1;
    if (got > 0 && answer[0] == '1') {
        answer[got] = '\n';
        status = WriteAll(STDOUT_FILENO, answer + 1, static_cast<size_t>(got)) ? 0 : 1;
    }
    explicit_bzero(answer, sizeof answer);
    return status;
}
