// Length-prefixed binary form of a transcript, written by the child process of
// a run and read back by the parent.
#ifndef ZELTEST_TRANSCRIPT_CODEC_H
#define ZELTEST_TRANSCRIPT_CODEC_H

#include <string>

#include "scripted_host.h"

namespace zeltest {
namespace detail {

std::string encodeTranscript(const Transcript &t);
// Fills t from data; returns false when data is cut short or malformed (t then
// holds what was read before the fault).
bool decodeTranscript(const std::string &data, Transcript &t);

}  // namespace detail
}  // namespace zeltest

#endif
