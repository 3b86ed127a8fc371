/* String encryption on libsodium's secretbox. Keys live in the key file named by
 * ZEL_KEYFILE; the key-selection text names one of them. Outputs are text
 * (base64 of nonce and ciphertext) owned by the library: release with CRY_Free. */
#ifndef ZEL_ZELCRY_H
#define ZEL_ZELCRY_H

#ifdef __cplusplus
extern "C" {
#endif

#define ZELCRY_API __attribute__((visibility("default")))

ZELCRY_API int CRY_Encrypt(char *in, int inLength, char **out, int *outLength,
                           const char *keySelection1, const char *keySelection2);
ZELCRY_API int CRY_Decrypt(char *in, int inLength, char **out, int *outLength);
ZELCRY_API void CRY_Free(char *out);

#ifdef __cplusplus
}
#endif

#endif
