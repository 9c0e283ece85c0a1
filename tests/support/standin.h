// A stand-in report tool: a real executable script named rmview in a fresh
// folder that becomes the whole PATH, so the program finds it there.
#pragma once
#include <string>

class StandInTool {
public:
    explicit StandInTool(const std::string &script);  // body of a /bin/sh script
    ~StandInTool();
    std::string dir;
    std::string path(const std::string &name) const { return dir + "/" + name; }

private:
    std::string oldPath;
};

// A fresh empty folder, removed with everything in it at exit.
std::string MakeTempDir();
std::string ReadFile(const std::string &path);

// Whether a process still runs (a zombie counts as ended).
bool Alive(int pid);
// The process id a stand-in wrote into a file; 0 when there is none yet.
int PidIn(const std::string &file);

// Handle 2 of this process goes to a file while it lives: what the program
// lets through to its own standard error.
class CapturedStandardError {
public:
    CapturedStandardError();
    ~CapturedStandardError() { release(); }
    std::string release();

private:
    std::string path;
    int saved = -1;
};
