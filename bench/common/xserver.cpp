/*
 * Runs Xvfb as a child process for the life of the object: the constructor forks it and blocks
 * until the display number arrives through a pipe, and the destructor ends and reaps it.
 */
#include "xserver.h"

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

PrivateXServer::PrivateXServer()
{
    int ready[2];
    if (pipe(ready) != 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        dup2(ready[1], 3);
        close_range(4, ~0U, 0);
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten",
               "tcp", "-noreset", static_cast<char *>(nullptr));
        _exit(127);
    }
    // With the parent's write end gone, a child that exits early ends the read loop with no
    // newline, and display stays empty.
    close(ready[1]);
    std::string number;
    char piece[16];
    ssize_t n;
    while (pid_ > 0 && number.find('\n') == std::string::npos &&
           (n = read(ready[0], piece, sizeof piece)) > 0)
        number.append(piece, static_cast<std::size_t>(n));
    close(ready[0]);
    if (number.find('\n') != std::string::npos)
        display = ":" + number.substr(0, number.find('\n'));
}

PrivateXServer::~PrivateXServer()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}
