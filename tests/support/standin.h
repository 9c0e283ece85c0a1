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
