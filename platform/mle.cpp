#include "winpriv.h"

// Placeholder until the view class lands.
void WinpRegisterMleClass() {}
