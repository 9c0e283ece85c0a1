// Running the built rmview as a real process, and scratch directories for it.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace rmtest {

struct Result {
    int status = -1;  // exit code, or -signal
    std::string out, err;
};

// Runs a program (argv[0] a path) with env entries set (an empty value unsets the variable).
Result run_process(const std::vector<std::string> &argv,
                   const std::map<std::string, std::string> &env = {});
// Runs rmview with args; env entries are set (an empty value unsets the variable).
Result run_rmview(const std::vector<std::string> &args,
                  const std::map<std::string, std::string> &env = {});

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

std::string fixture(const std::string &rel);
// jq's compact output (-c) of filter over the JSON document; a jq error is thrown.
std::string jq(const std::string &filter, const std::string &json);
// Every report as text and as JSON into dir (NAME.txt, NAME.json, NAME.rc), then the JSON
// checked against the schema and against the text by json-matches-text; its complaints, or "".
std::string json_disagreements(const std::vector<std::string> &args, bool live = false);
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &text);
// Copies a fixture tree, keeping its symlinks as they are.
void copy_tree(const std::string &from, const std::string &to);
// A copy of a fixture machine's root in dir, for a test to change: its path.
std::string copy_of(const std::string &machine, const TempDir &dir);
// Replaces every occurrence of what in text.
std::string replace_all(std::string text, const std::string &what, const std::string &with);
// The expected text kept beside a fixture; with UPDATE_EXPECTED=1 it is rewritten from actual
// first.
std::string expected(const std::string &dir, const std::string &name, const std::string &actual);

}  // namespace rmtest
