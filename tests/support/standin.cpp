#include "standin.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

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
