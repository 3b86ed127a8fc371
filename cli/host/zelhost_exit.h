/* Exit statuses of zelcli. A finished command run exits with the plug-in's
 * result (0, 1, 2, 6, 7, 8, 9: see `zelcli help`); the host's own failures use
 * 64 and up so that they can never be mistaken for a command result. */
#ifndef ZELHOST_EXIT_H
#define ZELHOST_EXIT_H

#define ZELCLI_EXIT_USAGE 64        /* bad host option, unknown or missing command word */
#define ZELCLI_EXIT_PLUGIN_LOAD 65  /* plug-in not found, not loadable, entry missing */
#define ZELCLI_EXIT_CONFIG 66       /* server URL, user, password or setting unusable */
#define ZELCLI_EXIT_SERVER_SETUP 67 /* the embedded demo server could not be opened */
#define ZELCLI_EXIT_PLUGIN_FAULT                                                        \
    70                          /* the plug-in broke the call contract or gave a result \
                                   outside 0..63 */
#define ZELCLI_EXIT_INTERNAL 71 /* the host could not set itself up (memory) */

#endif
