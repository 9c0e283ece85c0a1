// Inside the multi-line entry field: finding text in the view's bytes.
// Only platform sources and platform tests include this.
#pragma once
#include <cstddef>
#include <string_view>

// Finds pattern in text at or after from. Case-blind search folds UTF-8
// characters with the simple Unicode case folding (no change of length in
// characters); bytes that are not valid UTF-8 match only themselves. Returns
// the offset of the match, or npos, and its byte length in *matchLength.
std::size_t MleFindText(std::string_view text, std::size_t from, std::string_view pattern,
                        bool caseSensitive, std::size_t *matchLength);
