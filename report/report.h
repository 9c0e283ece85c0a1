#pragma once

// Removes the CR of every CR LF pair in a zero-terminated text, in place;
// returns the text's new terminating zero.
char *StripCarriageReturns(char *text);
