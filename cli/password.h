// Where the server password comes from: a file only its owner can read, the
// setting ZEL_PASSWORD, or the terminal without echo. The password is never
// printed, traced or put into a message.
#ifndef ZELCLI_PASSWORD_H
#define ZELCLI_PASSWORD_H

#include <string>

#include "host_options.h"

namespace zelcli {

// Reads the first line of path. Refused (false, *why) when the file is not a
// regular file, is readable or writable by group or others, or is empty.
bool readPasswordFile(const std::string &path, std::string *password, std::string *why);

// The password for user: passwordFile when not empty, else ZEL_PASSWORD (then
// removed from the environment, so that programs the command starts do not
// inherit it), else asked on /dev/tty without echo.
bool obtainPassword(const std::string &passwordFile, const Environment &env,
                    const std::string &user, const std::string &server, std::string *password,
                    std::string *why);

}  // namespace zelcli

#endif
