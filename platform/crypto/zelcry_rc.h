/* Result codes of CRY_Encrypt and CRY_Decrypt. 0 is success; every failure has
 * its own value, and the library writes a one-line reason on standard error.
 *
 *  0 ZELCRY_OK                     success
 *  1 ZELCRY_E_ARGUMENT             null pointer, negative or too large length
 *  2 ZELCRY_E_KEY_SELECTION        key-selection texts null, empty, differing,
 *                                  or not a key name
 *  3 ZELCRY_E_KEYFILE_UNSET        ZEL_KEYFILE is not set
 *  4 ZELCRY_E_KEYFILE_MISSING      key file cannot be opened or read, or is not
 *                                  a regular file
 *  5 ZELCRY_E_KEYFILE_PERMISSIONS  key file open to group or others, or
 *                                  owned by another user
 *  6 ZELCRY_E_KEYFILE_MALFORMED    a line is not name:base64-key, a name is
 *                                  repeated, or the file is too large
 *  7 ZELCRY_E_UNKNOWN_KEY          the key file has no key of that name
 *  8 ZELCRY_E_MALFORMED            the input is not an encrypted text
 *  9 ZELCRY_E_TRUNCATED            the input is an encrypted text cut short
 * 10 ZELCRY_E_WRONG_KEY            the named key is not the one the text was
 *                                  made with (its key check differs)
 * 11 ZELCRY_E_TAMPERED             the text fails authentication
 * 12 ZELCRY_E_INTERNAL             libsodium could not start, or memory ran out
 */
#ifndef ZEL_ZELCRY_RC_H
#define ZEL_ZELCRY_RC_H

#define ZELCRY_OK 0
#define ZELCRY_E_ARGUMENT 1
#define ZELCRY_E_KEY_SELECTION 2
#define ZELCRY_E_KEYFILE_UNSET 3
#define ZELCRY_E_KEYFILE_MISSING 4
#define ZELCRY_E_KEYFILE_PERMISSIONS 5
#define ZELCRY_E_KEYFILE_MALFORMED 6
#define ZELCRY_E_UNKNOWN_KEY 7
#define ZELCRY_E_MALFORMED 8
#define ZELCRY_E_TRUNCATED 9
#define ZELCRY_E_WRONG_KEY 10
#define ZELCRY_E_TAMPERED 11
#define ZELCRY_E_INTERNAL 12

#endif
