// The test sshd for scripts: starts it, gives the remote side an rmview made
// of the script in argv[1], prints the settings a client needs as NAME=value
// lines and "ready", and ends everything once its standard input closes or a
// SIGTERM or SIGINT comes.
#include "sshd.h"

#include <csignal>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

static volatile sig_atomic_t Stop;

static void OnStop(int)
{
    Stop = 1;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: local-sshd REMOTE-RMVIEW-SCRIPT\n");
        return 2;
    }
    signal(SIGTERM, OnStop);
    signal(SIGINT, OnStop);
    {
        LocalSshServer server;
        if (!server.running()) {
            fprintf(stderr, "local-sshd: %s\n", server.problem.c_str());
            return 1;
        }
        server.putRemoteTool(argv[1]);
        printf("GANTREL_SSH_COMMAND=%s\nXDG_RUNTIME_DIR=%s\nSSH_ALIAS=%s\nready\n",
               server.sshCommand().c_str(), server.runtimeDir.c_str(), SSH_ALIAS);
        fflush(stdout);
        while (!Stop) {
            pollfd input = {0, POLLIN, 0};
            char byte;
            if (poll(&input, 1, 200) > 0 && read(0, &byte, 1) <= 0)
                break;
        }
    }
    return 0;
}
