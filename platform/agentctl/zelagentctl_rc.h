/* Results (TASK_RC) of startAgent, stopAgent and restartAgent. 0 is success;
 * every failure has its own value, and the library writes a one-line reason
 * with what to do on standard error.
 *
 *  0 ZELAGENTCTL_OK                 success (also: start of a running agent,
 *                                   stop of an agent that is not running)
 *  1 ZELAGENTCTL_E_NO_HOME          TOLVENHOME unset, empty, or not a directory
 *  2 ZELAGENTCTL_E_BAD_CODE         agent code not 1 to 32 of [a-z0-9]
 *  3 ZELAGENTCTL_E_INSTANCE         a named instance was asked for; only the
 *                                   default (empty) instance is supported
 *  4 ZELAGENTCTL_E_NO_CONF          agents/<code>/agent.conf does not exist
 *                                   (for stop: neither it nor a running agent)
 *  5 ZELAGENTCTL_E_BAD_CONF         agent.conf unreadable, too large, or not in
 *                                   the key=value format
 *  6 ZELAGENTCTL_E_UNSAFE_CONF      agent.conf writable by its group or by
 *                                   others, or owned by another user than this
 *                                   one or root
 *  7 ZELAGENTCTL_E_NO_PROGRAM       the configured program is not found or not
 *                                   executable
 *  8 ZELAGENTCTL_E_RUN_DIR          run/ cannot be created, or its lock not
 *                                   taken (also: still held by another start
 *                                   or stop after twice the stop time-out and
 *                                   a margin of 15 s)
 *  9 ZELAGENTCTL_E_LOG              logs/ or logs/<code>.log cannot be opened
 * 10 ZELAGENTCTL_E_CANNOT_START     fork, setsid or exec failed
 * 11 ZELAGENTCTL_E_EXITED           the agent exited right after it started
 * 12 ZELAGENTCTL_E_PID_WRITE        run/<code>.pid cannot be written (the
 *                                   agent just started is stopped again)
 * 13 ZELAGENTCTL_E_PID_FILE         run/<code>.pid cannot be read, or a stale
 *                                   one cannot be removed
 * 14 ZELAGENTCTL_E_NOT_PERMITTED    the agent does not run for this user, and
 *                                   the pid file names a live process of
 *                                   another user; or a process of the agent
 *                                   cannot be signalled
 * 15 ZELAGENTCTL_E_CANNOT_STOP      the agent is still alive after SIGKILL
 * 16 ZELAGENTCTL_E_UNTRACKABLE      the program did not stay the process that
 *                                   was started: it went into the background by
 *                                   itself, changed to another user, or dropped
 *                                   ZEL_AGENT from its environment, so a later
 *                                   stop could not find it; what was left of it
 *                                   was killed
 * 17 ZELAGENTCTL_E_UNSUPPORTED      the system cannot signal a process through
 *                                   a pidfd (Linux 5.3 or later is needed), so
 *                                   no agent is started or signalled
 * 18 ZELAGENTCTL_E_UNSAFE_FOLDER    a folder on the way to the agent's files
 *                                   ($TOLVENHOME, agents/, agents/<code>,
 *                                   run/, logs/) is writable by its group or
 *                                   by others, or owned by another user than
 *                                   this one or root; or one below the home
 *                                   is a symbolic link
 */
#ifndef ZEL_ZELAGENTCTL_RC_H
#define ZEL_ZELAGENTCTL_RC_H

#define ZELAGENTCTL_OK 0
#define ZELAGENTCTL_E_NO_HOME 1
#define ZELAGENTCTL_E_BAD_CODE 2
#define ZELAGENTCTL_E_INSTANCE 3
#define ZELAGENTCTL_E_NO_CONF 4
#define ZELAGENTCTL_E_BAD_CONF 5
#define ZELAGENTCTL_E_UNSAFE_CONF 6
#define ZELAGENTCTL_E_NO_PROGRAM 7
#define ZELAGENTCTL_E_RUN_DIR 8
#define ZELAGENTCTL_E_LOG 9
#define ZELAGENTCTL_E_CANNOT_START 10
#define ZELAGENTCTL_E_EXITED 11
#define ZELAGENTCTL_E_PID_WRITE 12
#define ZELAGENTCTL_E_PID_FILE 13
#define ZELAGENTCTL_E_NOT_PERMITTED 14
#define ZELAGENTCTL_E_CANNOT_STOP 15
#define ZELAGENTCTL_E_UNTRACKABLE 16
#define ZELAGENTCTL_E_UNSUPPORTED 17
#define ZELAGENTCTL_E_UNSAFE_FOLDER 18

#endif
