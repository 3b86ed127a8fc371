// Reading the server password.
#include "password.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "zelstring.h"

namespace zelcli {
namespace {

// Gets the server password from the first source that applies and hands it back in the caller's
// string, or returns false with a reason in *why. obtainPassword picks the source: a named file
// goes to readPasswordFile, then comes the environment, and last askOnTerminal, which reads byte
// by byte with echo off. While the terminal is quiet, its descriptor and saved settings sit in two
// globals, because the signal handler restoreTtyAndDie is given only the signal number.
constexpr size_t kMaxPasswordBytes = 4096;

// The terminal whose echo is off while the password is typed, so that an
// interrupt can turn it back on.
int g_ttyFd = -1;
struct termios g_savedTty;

void restoreTtyAndDie(int signalNumber) {
    if (g_ttyFd >= 0) {
        tcsetattr(g_ttyFd, TCSAFLUSH, &g_savedTty);
        const char newline = '\n';
        (void)!write(g_ttyFd, &newline, 1);
    }
    // The signal is blocked while its own handler runs, so raise leaves it pending; it strikes
    // with the default action once the handler returns, and the parent sees a death by that
    // signal.
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

void firstLine(std::string *text) {
    const size_t end = text->find_first_of("\r\n");
    if (end != std::string::npos) {
        text->resize(end);
    }
}

bool askOnTerminal(const std::string &user, const std::string &server, std::string *password,
                   std::string *why) {
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *why = "no password for " + user +
               ": give --password-file or ZEL_PASSWORD_FILE (there is no terminal to ask on)";
        return false;
    }
    struct termios saved;
    if (tcgetattr(fd, &saved) != 0) {
        close(fd);
        *why = "no password for " + user + ": give --password-file or ZEL_PASSWORD_FILE";
        return false;
    }
    // Settings before descriptor: the handler takes g_ttyFd >= 0 as the sign that g_savedTty is
    // filled.
    g_savedTty = saved;
    g_ttyFd = fd;
    struct sigaction restore = {};
    restore.sa_handler = restoreTtyAndDie;
    struct sigaction oldInt, oldTerm, oldHup;
    // The handlers go in before echo goes off, so that no interrupt can find a silent terminal
    // without them.
    sigaction(SIGINT, &restore, &oldInt);
    sigaction(SIGTERM, &restore, &oldTerm);
    sigaction(SIGHUP, &restore, &oldHup);

    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(fd, TCSAFLUSH, &quiet);
    const std::string prompt = "Password for " + user + " at " + server + ": ";
    (void)!write(fd, prompt.data(), prompt.size());

    // Room for the longest password first, so that no reallocation leaves a
    // copy of what was typed behind.
    ZEL::wipe(password);
    password->reserve(kMaxPasswordBytes);
    // Set only by a line end read while there is room. End of input, a read error or 4096 bytes
    // without a line end leave it false, and the input is refused.
    bool complete = false;
    char c;
    while (password->size() < kMaxPasswordBytes) {
        ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        if (c == '\n' || c == '\r') {
            complete = true;
            break;
        }
        password->push_back(c);
    }
    // The handlers stay in place until echo is back, and g_ttyFd is cleared before close so that
    // it never names a closed descriptor.
    tcsetattr(fd, TCSAFLUSH, &saved);
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    sigaction(SIGHUP, &oldHup, nullptr);
    g_ttyFd = -1;
    close(fd);
    if (!complete || password->empty()) {
        ZEL::wipe(password);
        *why = "no password was typed for " + user;
        return false;
    }
    return true;
}

}  // namespace

bool readPasswordFile(const std::string &path, std::string *password, std::string *why) {
    ZEL::wipe(password);
    // Without O_NONBLOCK a FIFO would be waited on until someone writes to it;
    // it is refused below like anything else that is no regular file.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *why = "cannot read the password file " + path + ": " + std::strerror(errno);
        return false;
    }
    // The checks are made on the file that was opened, not on the name.
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        *why = "the password file " + path + " is not a regular file";
        return false;
    }
    // Mode 0600 or 0400 passes; 0640 has a group bit and is refused.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        close(fd);
        *why = "the password file " + path + " can be read or changed by others; run: chmod 600 " +
               path;
        return false;
    }
    char chunk[512];
    password->reserve(kMaxPasswordBytes + sizeof chunk);  // no reallocation, no stray copy
    // A read starts with at most 4096 bytes held and adds at most 512, which is just the 4608
    // reserved. Going past the limit shows a first line that is too long; a longer file with a
    // short first line passes.
    while (password->size() <= kMaxPasswordBytes) {
        ssize_t got = read(fd, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            ZEL::wipe(chunk, sizeof chunk);
            close(fd);
            ZEL::wipe(password);
            *why = "cannot read the password file " + path + ": " + std::strerror(errno);
            return false;
        }
        if (got == 0) {
            break;
        }
        password->append(chunk, static_cast<size_t>(got));
    }
    ZEL::wipe(chunk, sizeof chunk);
    close(fd);
    firstLine(password);
    if (password->size() > kMaxPasswordBytes) {
        ZEL::wipe(password);
        *why = "the password file " + path + " does not hold a password (first line too long)";
        return false;
    }
    if (password->empty()) {
        ZEL::wipe(password);  // what followed an empty first line
        *why = "the password file " + path + " is empty";
        return false;
    }
    return true;
}

bool obtainPassword(const std::string &passwordFile, const Environment &env,
                    const std::string &user, const std::string &server, std::string *password,
                    std::string *why) {
    // A named file is final: if it fails, the other sources are not tried.
    if (!passwordFile.empty()) {
        return readPasswordFile(passwordFile, password, why);
    }
    const char *fromEnv = env ? env("ZEL_PASSWORD") : nullptr;
    if (fromEnv != nullptr && *fromEnv != '\0') {
        *password = fromEnv;
        // Done after the copy, since the value may lie in the environment being changed.
        unsetenv("ZEL_PASSWORD");
        return true;
    }
    return askOnTerminal(user, server, password, why);
}

}  // namespace zelcli
