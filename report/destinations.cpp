// Destinations a user may want to compare with: the Host names of the ssh
// configuration that reports use, and the destinations used lately, kept in
// the program's state folder.
#include "command.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Offers names from two places: the Host lines of the ssh configuration and a small file of
// destinations used before. For the first, ReadSshConfig and ReadIncluded call each other to
// follow Include lines. For the second, RememberDestinations merges new names with what
// QueryRecentDestinations reads and writes the file again. Both lists are built with AddOnce, so
// they hold no name twice and keep the order in which names were first met. Nothing is cached
// between calls, and a file that cannot be opened counts as an empty one.
#define INCLUDE_DEPTH 16  // as deep as ssh itself follows Include
#define STATE_FOLDER "gantrel"
#define RECENT_FILE "destinations"
#define RECENT_KEPT 20
#define FILE_READ_MAX (1024 * 1024)  // a configuration longer than this is read this far

static std::string HomeFolder()
{
    PCSZ home = getenv("HOME");
    return home ? home : "";
}

// A failed open gives the same empty text as an empty file, so callers cannot tell the two apart.
// The limit is tested before each read, not within it, so short reads can leave the text up to one
// buffer less a byte over FILE_READ_MAX. A read error ends the loop and keeps what came before it.
static std::string ReadWholeFile(const std::string &path)
{
    HFILE file;
    ULONG action = 0, got = 0;
    std::string text;
    if (DosOpen(path.c_str(), &file, &action, 0, FILE_NORMAL,
                OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS,
                OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr) != NO_ERROR)
        return text;
    char buffer[16384];
    while (text.size() < FILE_READ_MAX && DosRead(file, buffer, sizeof buffer, &got) == NO_ERROR &&
           got > 0)
        text.append(buffer, got);
    DosClose(file);
    return text;
}

// ---- The ssh configuration ------------------------------------------------------

// A line's keyword and its arguments: blanks or one '=' after the keyword,
// arguments split at blanks, double quotes keeping blanks in one.
static std::vector<std::string> SplitConfigLine(const std::string &line)
{
    std::vector<std::string> words;
    std::string word;
    BOOL quoted = FALSE, inWord = FALSE;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            // The quote itself is dropped but opens a word, so "" still yields an empty argument.
            // Without a closing quote the rest of the line, blanks and '#' included, stays in one
            // word.
            quoted = !quoted;
            inWord = TRUE;
        } else if (!quoted && (c == ' ' || c == '\t' || (c == '=' && words.empty()))) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = FALSE;
        } else if (!quoted && c == '#' && !inWord) {
            break;
        } else {
            word += c;
            inWord = TRUE;
        }
    }
    // The last word has no blank after it to end it.
    if (inWord)
        words.push_back(word);
    return words;
}

// ssh takes its keywords in either case, so host and HOST count as Host.
static BOOL IsKeyword(const std::string &word, PCSZ keyword)
{
    return strcasecmp(word.c_str(), keyword) == 0;
}

// A name one can connect to: no pattern, no negation.
static BOOL IsPlainHostName(const std::string &name)
{
    return !name.empty() && name.find_first_of("*?!%") == std::string::npos &&
        CheckRemoteHost(name.c_str()) == nullptr;
}

// Exact comparison, and the first occurrence keeps its place. RememberDestinations relies on this
// to keep fresh names ahead of older ones.
static void AddOnce(std::vector<std::string> *names, const std::string &name)
{
    for (const std::string &known : *names)
        if (known == name)
            return;
    names->push_back(name);
}

static void ReadSshConfig(const std::string &path, ULONG depth, std::vector<std::string> *names);

// Include's files: relative ones are in ~/.ssh, as for a user's configuration.
static void ReadIncluded(const std::string &pattern, ULONG depth, std::vector<std::string> *names)
{
    std::string full = pattern;
    if (full.compare(0, 2, "~/") == 0)
        full = HomeFolder() + full.substr(1);
    else if (full[0] != '/')
        full = HomeFolder() + "/.ssh/" + full;
    // HDIR_CREATE asks for a search handle of its own. The loop below can come back into this
    // function through ReadSshConfig, and a shared handle would lose the outer search's place.
    HDIR search = HDIR_CREATE;
    FILEFINDBUF3 found;
    ULONG count = 1;
    if (DosFindFirst(full.c_str(), &search, FILE_NORMAL, &found, sizeof found, &count,
                     FIL_STANDARD) != NO_ERROR)
        return;
    do {
        if (!(found.attrFile & FILE_DIRECTORY))
            ReadSshConfig(found.achName, depth + 1, names);
    } while (DosFindNext(search, &found, sizeof found, &count) == NO_ERROR);
    DosFindClose(search);
}

static void ReadSshConfig(const std::string &path, ULONG depth, std::vector<std::string> *names)
{
    // The first file has depth 0, so depth 16 is still read and 17 is not. This is also what ends
    // a file that includes itself.
    if (depth > INCLUDE_DEPTH)
        return;
    const std::string text = ReadWholeFile(path);
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::vector<std::string> words = SplitConfigLine(text.substr(start, end - start));
        start = end + 1;
        if (words.size() < 2)
            continue;
        // Host and Include are the only keywords looked at. Conditions are not evaluated, so an
        // Include inside a Host or Match block is followed as well, and its names land at that
        // point of the list.
        if (IsKeyword(words[0], "Host"))
            for (size_t i = 1; i < words.size(); ++i) {
                if (IsPlainHostName(words[i]))
                    AddOnce(names, words[i]);
            }
        else if (IsKeyword(words[0], "Include"))
            for (size_t i = 1; i < words.size(); ++i)
                ReadIncluded(words[i], depth, names);
    }
}

std::vector<std::string> QuerySshHostNames()
{
    std::vector<std::string> names;
    ReadSshConfig(QuerySshConfigPath(), 0, &names);
    return names;
}

// ---- Recent destinations ------------------------------------------------------------

static std::string RecentFilePath()
{
    // An empty path means there is no state folder. Readers then see an empty list and
    // RememberDestinations writes nothing.
    char folder[CCHMAXPATH];
    if (DosQueryStateDir(STATE_FOLDER, folder, sizeof folder) != NO_ERROR)
        return "";
    return std::string(folder) + "/" + RECENT_FILE;
}

std::vector<std::string> QueryRecentDestinations()
{
    std::vector<std::string> recent;
    const std::string path = RecentFilePath();
    const std::string text = path.empty() ? "" : ReadWholeFile(path);
    for (size_t start = 0; start < text.size() && recent.size() < RECENT_KEPT;) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Checked again on reading, since the file may have been edited. Lines that are dropped do
        // not count towards RECENT_KEPT.
        if (!line.empty() && CheckRemoteHost(line.c_str()) == nullptr)
            AddOnce(&recent, line);
    }
    return recent;
}

// The destinations just used go first, in their given order, then the older ones. With a, b in the
// file and c, a used, the new list is c, a, b. Names beyond RECENT_KEPT fall off the old end.
void RememberDestinations(const std::vector<std::string> &used)
{
    std::vector<std::string> recent;
    for (const std::string &destination : used)
        if (CheckRemoteHost(destination.c_str()) == nullptr)
            AddOnce(&recent, destination);
    for (const std::string &older : QueryRecentDestinations())
        AddOnce(&recent, older);
    if (recent.size() > RECENT_KEPT)
        recent.resize(RECENT_KEPT);
    std::string text;
    for (const std::string &destination : recent)
        text += destination + "\n";
    const std::string path = RecentFilePath();
    HFILE file;
    ULONG action = 0, written = 0;
    // Failure is silent: the list is only a convenience, and the caller gets no result to look at.
    if (path.empty() ||
        DosOpen(path.c_str(), &file, &action, 0, FILE_NORMAL,
                OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS,
                OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE | OPEN_FLAGS_REPLACE_SAFELY,
                nullptr) != NO_ERROR)
        return;
    // Kept only when written whole: a list cut short would lose the rest.
    if (DosWrite(file, text.data(), (ULONG)text.size(), &written) == NO_ERROR &&
        written == text.size())
        DosCommitFile(file);
    DosClose(file);
}
