// Passwords and passphrases that ssh asks for while a report connects. ssh
// runs gantrel-askpass, which hands the question to this process through a
// named pipe; a thread of ours waits there and posts the question to the
// window, which asks the user in a dialog. The answer goes back the same
// way and is then wiped: it is never written to a file, an argument list or
// an environment.
#include "askpass.h"
#include "commands.h"
#include "notices.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

#define ASKPASS_PROGRAM "gantrel-askpass"
#define PIPE_VARIABLE "GANTREL_ASKPASS_PIPE"
#define PIPE_FOLDER "gantrel-askpass"
#define QUESTION_MAX 1024
#define ANSWER_MAX 1024
#define QUESTION_WAIT_MS 5000  // for the question, once the asker is connected

extern char **environ;

// The question being asked, shared by the pipe's thread and the window.
struct PASSWORDQUESTION {
    ULONG serial;
    char text[QUESTION_MAX];
    char answer[ANSWER_MAX];
    BOOL given;
    BOOL answered;
};
static std::mutex QuestionLock;  // guards Question and AskWindow
static std::condition_variable QuestionAnswered;
static PASSWORDQUESTION Question;
static HWND AskWindow;

static HPIPE AskPipe = NEW_HANDLE;
static TID AskThread;
static char PipeName[CCHMAXPATH];
static char AskProgram[CCHMAXPATH];
static std::string SshEnvironment;
static ULONG PasswordsGiven;
static BOOL StartTried, Ready;

static void Wipe(PVOID memory, ULONG size)
{
    explicit_bzero(memory, size);
}

static BOOL IsFile(PCSZ path)
{
    HFILE file;
    ULONG action = 0;
    if (DosOpen(path, &file, &action, 0, FILE_NORMAL,
                OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS,
                OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr) != NO_ERROR)
        return FALSE;
    DosClose(file);
    return TRUE;
}

// Beside this executable (the build tree), else where an install puts it.
static BOOL FindAskProgram()
{
    char self[CCHMAXPATH];
    if (DosQueryModuleName(NULLHANDLE, sizeof self, self) != NO_ERROR || !strrchr(self, '/'))
        return FALSE;
    *strrchr(self, '/') = '\0';
    for (PCSZ under : {"", "/" GANTREL_ASKPASS_FROM_BIN}) {
        int length =
            snprintf(AskProgram, sizeof AskProgram, "%s%s/%s", self, under, ASKPASS_PROGRAM);
        if (length > 0 && (ULONG)length < sizeof AskProgram && IsFile(AskProgram))
            return TRUE;
    }
    return FALSE;
}

// The question, up to its zero byte; FALSE when the asker says nothing.
static BOOL ReadQuestion(PSZ text)
{
    ULONG used = 0;
    for (;;) {
        ULONG ready = 0, got = 0;
        if (DosWaitRead(&AskPipe, 1, QUESTION_WAIT_MS, &ready) != NO_ERROR ||
            DosRead(AskPipe, text + used, QUESTION_MAX - 1 - used, &got) != NO_ERROR || got == 0)
            return FALSE;
        used += got;
        text[used] = '\0';
        if (strlen(text) < used)
            return TRUE;
        if (used == QUESTION_MAX - 1)
            return TRUE;  // a longer question is shown cut
    }
}

// Posts the question to the window and waits for the user's answer.
static void AskWindowAndWait()
{
    std::unique_lock<std::mutex> hold(QuestionLock);
    Question.answered = FALSE;
    Question.given = FALSE;
    ++Question.serial;
    if (!WinPostMsg(AskWindow, WM_REPORTASKPASS, MPFROMLONG(Question.serial), MPVOID))
        return;
    QuestionAnswered.wait(hold, [] { return Question.answered; });
}

// "1" and the answer, or "0": the user gave none.
static void Reply()
{
    ULONG written = 0;
    std::lock_guard<std::mutex> hold(QuestionLock);
    DosWrite(AskPipe, Question.given ? "1" : "0", 1, &written);
    if (Question.given)
        DosWrite(AskPipe, Question.answer, (ULONG)strlen(Question.answer), &written);
    Wipe(Question.answer, sizeof Question.answer);
}

static void APIENTRY AnswerQuestions(PVOID)
{
    while (DosConnectNPipe(AskPipe) == NO_ERROR) {
        char text[QUESTION_MAX];
        if (ReadQuestion(text)) {
            {
                std::lock_guard<std::mutex> hold(QuestionLock);
                snprintf(Question.text, sizeof Question.text, "%s", text);
            }
            AskWindowAndWait();
            Reply();
        }
        DosDisConnectNPipe(AskPipe);
    }
}

static BOOL OpenAskPipe()
{
    char folder[100];
    if (DosCreatePrivateDir(PIPE_FOLDER, folder, sizeof folder) != NO_ERROR)
        return FALSE;
    snprintf(PipeName, sizeof PipeName, "%s/%d", folder, (int)getpid());
    if (DosCreateNPipe(PipeName, &AskPipe) != NO_ERROR)
        return FALSE;
    if (DosCreateThread(&AskThread, AnswerQuestions, nullptr, CREATE_READY, 0) == NO_ERROR)
        return TRUE;
    DosClose(AskPipe);
    AskPipe = NEW_HANDLE;
    return FALSE;
}

BOOL StartPasswordAnswers(HWND hwnd)
{
    {
        std::lock_guard<std::mutex> hold(QuestionLock);
        AskWindow = hwnd;
    }
    if (!StartTried)
        Ready = FindAskProgram() && OpenAskPipe();
    StartTried = TRUE;
    return Ready;
}

void EndPasswordAnswers()
{
    if (AskPipe != NEW_HANDLE) {
        DosClose(AskPipe);  // the thread's wait for an asker ends
        DosWaitThread(&AskThread, DCWW_WAIT);
    }
    AskPipe = NEW_HANDLE;
    StartTried = Ready = FALSE;
}

BOOL PasswordAnswersReady()
{
    return Ready;
}

static BOOL IsOurs(PCSZ entry)
{
    for (PCSZ name : {"SSH_ASKPASS=", "SSH_ASKPASS_REQUIRE=", PIPE_VARIABLE "="})
        if (strncmp(entry, name, strlen(name)) == 0)
            return TRUE;
    return FALSE;
}

PBYTE QuerySshEnvironment()
{
    SshEnvironment.clear();
    for (char **entry = environ; *entry; ++entry)
        if (!IsOurs(*entry))
            SshEnvironment.append(*entry).push_back('\0');
    SshEnvironment.append("SSH_ASKPASS=").append(AskProgram).push_back('\0');
    SshEnvironment.append("SSH_ASKPASS_REQUIRE=force").push_back('\0');
    SshEnvironment.append(PIPE_VARIABLE "=").append(PipeName).push_back('\0');
    SshEnvironment.push_back('\0');
    return (PBYTE)SshEnvironment.data();
}

ULONG QueryPasswordsGiven()
{
    return PasswordsGiven;
}

// ---- The dialog ----------------------------------------------------------------

static MRESULT EXPENTRY PasswordDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_INITDLG: {
        char source[REPORT_HOST_MAX] = "", line[REPORT_HOST_MAX + 32];
        BOOL incomplete;
        QueryShownReport(source, sizeof source, &incomplete);
        snprintf(line, sizeof line, "To reach %s, ssh asks:", source);
        WinSetDlgItemText(hwnd, IDC_PASSWORDFOR, line);
        std::lock_guard<std::mutex> hold(QuestionLock);
        WinSetDlgItemText(hwnd, IDC_PASSWORDPROMPT, Question.text);
        WinSendDlgItemMsg(hwnd, IDC_PASSWORD, EM_SETTEXTLIMIT, MPFROMSHORT(ANSWER_MAX - 1), MPVOID);
        return MRFROMSHORT(FALSE);
    }
    case WM_COMMAND:
        if (SHORT1FROMMP(mp1) == DID_OK) {
            std::lock_guard<std::mutex> hold(QuestionLock);
            WinQueryDlgItemText(hwnd, IDC_PASSWORD, sizeof Question.answer, Question.answer);
            WinSetDlgItemText(hwnd, IDC_PASSWORD, "");
            Question.given = TRUE;
        }
        WinDismissDlg(hwnd, SHORT1FROMMP(mp1));
        return 0;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

void AskPassword(HWND hwnd, MPARAM mp1)
{
    {
        std::lock_guard<std::mutex> hold(QuestionLock);
        if (Question.serial != (ULONG)LONGFROMMP(mp1) || Question.answered)
            return;
    }
    // Only a running report or fetch of data asks: any other question gets
    // no answer.
    if (ReportRunning() || SavingReportData())
        WinDlgBox(HWND_DESKTOP, hwnd, PasswordDlgProc, NULLHANDLE, IDD_PASSWORD, nullptr);
    BOOL given;
    {
        std::lock_guard<std::mutex> hold(QuestionLock);
        given = Question.given;
        Question.answered = TRUE;
        PasswordsGiven += given;
    }
    QuestionAnswered.notify_all();
    if (given || !(ReportRunning() || SavingReportData()))
        return;
    char source[REPORT_HOST_MAX] = "", text[REPORT_HOST_MAX + 128];
    BOOL incomplete;
    QueryShownReport(source, sizeof source, &incomplete);
    StopReport(hwnd);
    snprintf(text, sizeof text, "No password was given, so the report from %s was stopped.",
             source);
    ShowError(hwnd, text);
}
