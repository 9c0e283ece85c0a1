// A stand-in report tool: a script named rmview alone on PATH.
#include "standin.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

// Gives tests throwaway folders, a PATH holding one scripted tool, process checks and capture of
// standard error. Both classes take their folder from MakeTempDir, which lists it here for removal
// at exit. PATH and handle 2 are process-wide, so overlapping objects must end in reverse order.
static std::vector<std::string> TempDirs;

static void RemoveTempDirs()
{
    for (const std::string &dir : TempDirs) {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
}

std::string MakeTempDir()
{
    // mkdtemp replaces the X's in place, so pattern then holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "gantrel-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        return {};
    if (TempDirs.empty())
        std::atexit(RemoveTempDirs);
    TempDirs.push_back(pattern);
    return pattern;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

StandInTool::StandInTool(const std::string &script) : dir(MakeTempDir())
{
    const char *old = std::getenv("PATH");
    oldPath = old ? old : "";
    std::string tool = path("rmview");
    std::ofstream(tool) << "#!/bin/sh\nPATH=/usr/bin:/bin\n" << script << "\n";
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    setenv("PATH", dir.c_str(), 1);
}

StandInTool::~StandInTool()
{
    setenv("PATH", oldPath.c_str(), 1);
}

bool Alive(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    // The name may itself contain ')', so the last one counts: "42 (a) b) S 1" gives 'S'.
    size_t paren = line.rfind(')');
    return paren + 2 < line.size() && line[paren + 2] != 'Z';
}

int PidIn(const std::string &file)
{
    std::string text = ReadFile(file);
    return text.empty() ? 0 : std::stoi(text);
}

CapturedStandardError::CapturedStandardError() : path(MakeTempDir() + "/stderr")
{
    saved = dup(2);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The duplicate lacks O_CLOEXEC, so child programs write to the file too.
    dup2(fd, 2);
    close(fd);
}

std::string CapturedStandardError::release()
{
    // After an explicit release, the destructor's call restores nothing again.
    if (saved != -1) {
        dup2(saved, 2);
        close(saved);
        saved = -1;
    }
    return ReadFile(path);
}
