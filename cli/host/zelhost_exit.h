/* Exit statuses of zelcli. A finished command run exits with the plug-in's
 * result (0, 1, 2, 6, 7, 8, 9: see `zelcli help`); the host's own outcomes use
 * 64 and up so that they can never be mistaken for a command result. Each
 * status means one thing, so that a script can tell the outcomes apart. */
#ifndef ZELHOST_EXIT_H
#define ZELHOST_EXIT_H

#define ZELCLI_EXIT_USAGE 64         /* bad host option, unknown, repeated or misplaced word */
#define ZELCLI_EXIT_PLUGIN_LOAD 65   /* plug-in not found, not loadable, entry missing */
#define ZELCLI_EXIT_CONFIG 66        /* server URL, user, password, CA file or setting unusable */
#define ZELCLI_EXIT_SERVER_SETUP 67  /* the embedded demo server could not be opened */
#define ZELCLI_EXIT_LOGIN_REFUSED 68 /* the server refused the login (HTTP 401) */
#define ZELCLI_EXIT_UNREACHABLE 69   /* the authorization request failed at the transport */
#define ZELCLI_EXIT_PLUGIN_FAULT                                                          \
    70                            /* the plug-in broke the call contract or gave a result \
                                     outside 0..63 */
#define ZELCLI_EXIT_INTERNAL 71   /* out of memory, or the host could not set itself up */
#define ZELCLI_EXIT_UNANSWERED 72 /* end of input at a question: nothing was done */
#define ZELCLI_EXIT_OUTCOME_UNKNOWN                                                  \
    73 /* a deployment was sent and its outcome is unknown (after_sending.h): it may \
          have been carried out */
#define ZELCLI_EXIT_NOT_TRUSTED 74  /* the server's certificate is not trusted */
#define ZELCLI_EXIT_WRONG_NAME 75   /* the server's certificate does not name its host */
#define ZELCLI_EXIT_SERVER_BUSY 76  /* the server is busy or short of memory (HTTP 503) */
#define ZELCLI_EXIT_PLAN_NOTHING 77 /* a plan found nothing to act on */

#endif
