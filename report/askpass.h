// Passwords and passphrases that ssh asks for while a report connects.
#pragma once
#include "reports.h"

// Gets this process ready to answer ssh's questions in dialogs owned by
// hwnd: the named pipe, its thread, and the program ssh runs to ask. FALSE
// when that cannot be; ssh then runs in batch mode and asks nothing.
BOOL StartPasswordAnswers(HWND hwnd);
BOOL PasswordAnswersReady();
// Removes the pipe and ends its thread; for the program's end.
void EndPasswordAnswers();
// The environment for ssh: this process's own, with what sends ssh's
// questions here. Valid until the next call.
PBYTE QuerySshEnvironment();
// How many answers the user has given so far.
ULONG QueryPasswordsGiven();
