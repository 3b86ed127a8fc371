// SOAP documents assembled from fixed pieces, for the targets that read
// envelopes. libxml2 is not instrumented, so a document the fuzzer spells
// byte by byte gives no coverage until it is whole, and a namespaced envelope
// is longer than a dictionary entry may be. Here each input byte picks a
// piece (an envelope's opening in one of its namespace forms, a Header, a
// Body, an operation or answer, a row, a column, an entity, a comment, a DTD,
// stray markup ...), the elements left open are closed at the end, and so
// nearly every input is a whole document the readers walk.
//
// Input: a sequence of piece codes. The codes are the characters listed in
// soap_pieces.cpp (E an envelope with both namespaces, B a Body, R a
// SelectResponse, r a Row, n a NODE column, T text, / the innermost closing
// tag ...); any other byte picks the piece of its value modulo the table's
// size. A piece with a slot (text, an attribute value, a HOSTADDR's address
// and NM) takes the bytes after its code up to the next NUL byte (or the end)
// as that text, escaped for XML, except the raw piece, which writes them as
// they are. An opening leaves its tag open for the attribute pieces after it
// (namespace declarations, mustUnderstand, any attribute).
//
//   "EBRrnT" "db01:DB"      <soap:Envelope xmlns:soap=".." xmlns:zel=".."><soap:Body>
//                           <zel:SelectResponse><zel:Row><NODE>db01:DB</NODE>
//                           </zel:Row></zel:SelectResponse></soap:Body></soap:Envelope>
#ifndef ZEL_FUZZ_SOAP_PIECES_H
#define ZEL_FUZZ_SOAP_PIECES_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelfuzz {

// The document that the piece codes in data spell.
std::string soapFromPieces(const uint8_t *data, size_t size);

}  // namespace zelfuzz

#endif
