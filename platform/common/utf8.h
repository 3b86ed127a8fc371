// Decoding UTF-8, strictly: the one decoder behind every check of outside
// text (statements, XML answers, printable texts, LIKE patterns).
#ifndef ZEL_COMMON_UTF8_H
#define ZEL_COMMON_UTF8_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelcommon {

// Decodes the sequence at text[i] (i < text.size()): its length in bytes
// (1 to 4) with *code the code point, or 0 when no well-formed sequence starts
// there (a stray continuation byte, a lead byte that cannot start one, a cut
// sequence, an over-long form, a surrogate, or beyond U+10FFFF).
size_t decodeUtf8(const std::string &text, size_t i, uint32_t *code);
size_t decodeUtf8(const char *text, size_t size, size_t i, uint32_t *code);

}  // namespace zelcommon

#endif
