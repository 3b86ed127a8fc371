/* The CLI host services the plug-in calls. They are defined by the process that
 * loads the plug-in (zelcli through libzelhost, a test host, a benchmark) and are
 * bound when the plug-in is loaded; the plug-in never links them. */
#ifndef ZEL_ZELHOST_H
#define ZEL_ZELHOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_REQUEST_CAPACITY 16384 /* bytes the host's request buffer holds, NUL included */

int gobcnmnt(void *contentsBlock, int flags);
int getUserAuthorization(void); /* low 8 bits: non-zero = allowed */
int parseSoapResponseIntoArray(const char *response, int *rowCount, int columnCount,
                               char ***values);
int parseChildValueFromSoapResponse(const char *element, const char *child, const char *response,
                                    char **value);
int displayMsg(const char *msgKey, char **params, const char *msgFile, int one, int paramCount,
               int complete);
int displayCliXmlMsg(const char *msgKey, char **params, const char *msgFile, int paramCount);
int vOutputResourceData(char **texts, int value, int a, int b, char **blanks, int c);
extern char gobcnt1h[]; /* the host's contents header */

/* The plug-in's entry, as the host calls it. */
typedef int (*CNT1_EntryFunction)(int argc, char *argv[], char **pSelectRequest,
                                  const char *soapResponse, int statusCode, int *pContinuation,
                                  char *processed, char *sendSoapReq);

/* One entry of a plug-in's entry list: its name and its function. */
typedef struct CNT1_Entry {
    char name[36];
    CNT1_EntryFunction entry;
} CNT1_Entry;

/* The contents block a plug-in hands to gobcnmnt. */
typedef struct CNT1_Contents {
    char name[256];
    CNT1_Entry *entries;
    int32_t count;
} CNT1_Contents;

#ifdef __cplusplus
}
#endif

#endif
