// Inside the multi-line entry field: the CF_TEXT export of the view's bytes,
// where each LF without a CR right before it in the document becomes CR LF.
// Only platform sources and platform tests include this.
#pragma once
#include <cstddef>
#include <string_view>

// Bytes that doc[first, last) takes in CF_TEXT. An LF whose CR lies just
// before first stays an LF.
std::size_t MleCfTextLength(std::string_view doc, std::size_t first, std::size_t last);

// Writes doc from *pos on in CF_TEXT to out, at most room bytes and never half
// a line break; *pos moves past the bytes consumed. Returns the bytes written.
std::size_t MleExportCfText(std::string_view doc, std::size_t *pos, char *out, std::size_t room);
