/* Result codes of CRY_Encrypt and CRY_Decrypt. 0 is success; every failure has
 * its own value, and the library writes a one-line reason on standard error. */
#ifndef ZEL_ZELCRY_RC_H
#define ZEL_ZELCRY_RC_H

#define ZELCRY_OK 0
#define ZELCRY_E_ARGUMENT 1      /* null pointer, negative or too large length */
#define ZELCRY_E_KEY_SELECTION 2 /* key-selection texts null, empty, differing, or not a key name \
                                  */
#define ZELCRY_E_KEYFILE_UNSET 3 /* ZEL_KEYFILE is not set */
#define ZELCRY_E_KEYFILE_MISSING 4     /* key file cannot be opened or is not a regular file */
#define ZELCRY_E_KEYFILE_PERMISSIONS 5 /* key file readable or writable by group or others */
#define ZELCRY_E_KEYFILE_MALFORMED 6   /* a line of the key file is not name:base64-key */
#define ZELCRY_E_UNKNOWN_KEY 7         /* the key file has no key of that name */
#define ZELCRY_E_MALFORMED 8           /* the input is not an encrypted text of this library */
#define ZELCRY_E_TRUNCATED 9           /* the input is an encrypted text cut short */
#define ZELCRY_E_WRONG_KEY 10          /* the named key is not the key the text was made with */
#define ZELCRY_E_TAMPERED 11           /* the text fails authentication: it was altered */
#define ZELCRY_E_INTERNAL 12           /* libsodium could not start, or memory ran out */

#endif
