// List boxes (WC_LISTBOX) and combination boxes (WC_COMBOBOX): a list of
// text items, and an entry field with a drop-down list of items that the
// field completes from as the user types.
#pragma once
#include "os2def.h"

#define WC_LISTBOX ((PCSZ) "#listbox")
#define WC_COMBOBOX ((PCSZ) "#combobox")

// Combination box styles.
#define CBS_DROPDOWN 0x0002

// Item positions and answers.
#define LIT_END (-1)
#define LIT_SORTASCENDING (-2)
#define LIT_NONE (-1)
#define LIT_FIRST (-1)
#define LIT_ERROR (-3)

// List messages. Positions count from 0.
#define LM_QUERYITEMCOUNT 0x0160  // returns the number of items
#define LM_INSERTITEM 0x0161  // mp1 = position or LIT_END, mp2 = text; returns its position
#define LM_SETTOPINDEX 0x0162
#define LM_DELETEITEM 0x0163  // mp1 = position; returns the items left
#define LM_SELECTITEM 0x0164  // mp1 = position, mp2 = TRUE to select
#define LM_QUERYSELECTION 0x0165  // returns the selected position or LIT_NONE
#define LM_QUERYITEMTEXTLENGTH 0x0167  // mp1 = position; bytes, without the zero
#define LM_QUERYITEMTEXT 0x0168  // mp1 = MPFROM2SHORT(position, buffer size), mp2 = buffer
#define LM_DELETEALL 0x016E
