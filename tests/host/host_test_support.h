// Small helpers of the host tests: captured output streams, a scratch
// directory, and a transport that answers from a script.
#ifndef ZELHOST_TEST_SUPPORT_H
#define ZELHOST_TEST_SUPPORT_H

#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "output.h"
#include "transport.h"

namespace hosttest {

// Sends the host's stdout and stderr into files for the test's lifetime.
class CapturedOutput {
  public:
    CapturedOutput() : out_(std::tmpfile()), err_(std::tmpfile()) {
        zelhost::setOutputStreams(out_, err_);
        zelhost::setTerminalInput(1);  // as if answers were typed and echoed
    }
    ~CapturedOutput() {
        zelhost::setOutputStreams(nullptr, nullptr);
        zelhost::setTerminalInput(-1);
        zelhost::setOutputMode(zelhost::OutputMode::Text);
        std::fclose(out_);
        std::fclose(err_);
    }
    CapturedOutput(const CapturedOutput &) = delete;
    CapturedOutput &operator=(const CapturedOutput &) = delete;
    std::string out() const { return read(out_); }
    std::string err() const { return read(err_); }

  private:
    static std::string read(FILE *file) {
        std::fflush(file);
        long end = std::ftell(file);
        std::string text(static_cast<size_t>(end), '\0');
        std::rewind(file);
        size_t got = std::fread(&text[0], 1, text.size(), file);
        text.resize(got);
        std::fseek(file, 0, SEEK_END);
        return text;
    }
    FILE *out_;
    FILE *err_;
};

// Standard input read from the given text for the object's lifetime.
class StandardInput {
  public:
    explicit StandardInput(const std::string &text) : saved_(dup(STDIN_FILENO)) {
        FILE *file = std::tmpfile();
        std::fwrite(text.data(), 1, text.size(), file);
        std::fflush(file);
        dup2(fileno(file), STDIN_FILENO);
        std::fclose(file);
        lseek(STDIN_FILENO, 0, SEEK_SET);
        __fpurge(stdin);
        clearerr(stdin);
    }
    ~StandardInput() {
        dup2(saved_, STDIN_FILENO);
        close(saved_);
        __fpurge(stdin);
        clearerr(stdin);
    }
    StandardInput(const StandardInput &) = delete;
    StandardInput &operator=(const StandardInput &) = delete;

  private:
    int saved_;
};

// A directory removed with its files at the end of the test.
class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/zelhost-test-XXXXXX";
        const char *made = mkdtemp(pattern);
        path_ = made != nullptr ? made : "";
    }
    ~TempDir() {
        for (const std::string &file : files_) {
            unlink(file.c_str());
        }
        rmdir(path_.c_str());
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string write(const std::string &name, const std::string &content, mode_t mode = 0600) {
        std::string file = path_ + "/" + name;
        std::ofstream(file, std::ios::binary) << content;
        chmod(file.c_str(), mode);
        files_.push_back(file);
        return file;
    }

  private:
    std::string path_;
    std::vector<std::string> files_;
};

// Answers each post with the next scripted reply and records the envelopes.
class ScriptedTransport : public zelhost::Transport {
  public:
    std::deque<zelhost::TransportReply> replies;
    std::vector<std::string> envelopes;

    zelhost::TransportReply post(const std::string &envelope) override {
        envelopes.push_back(envelope);
        if (replies.empty()) {
            zelhost::TransportReply none;
            none.status = ZELHOST_SEND_NO_CONNECTION;
            none.reason = "no scripted reply left";
            return none;
        }
        zelhost::TransportReply reply = replies.front();
        replies.pop_front();
        return reply;
    }
    // Deployments come through postOnce; counted, then answered as post.
    size_t onceCount = 0;
    zelhost::TransportReply postOnce(const std::string &envelope) override {
        ++onceCount;
        return post(envelope);
    }
    std::string address() const override { return "scripted://server"; }
    std::string user() const override { return "tester"; }

    static zelhost::TransportReply ok(const std::string &body, long httpStatus = 200) {
        zelhost::TransportReply reply;
        reply.httpStatus = httpStatus;
        reply.body = body;
        return reply;
    }
};

// A SOAP answer around the given body elements.
inline std::string soapAnswer(const std::string &body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<soap:Body>" +
           body + "</soap:Body></soap:Envelope>";
}

inline std::string selectAnswer(const std::string &rows) {
    return soapAnswer("<zel:SelectResponse xmlns:zel=\"urn:zel:query:1\">" + rows +
                      "</zel:SelectResponse>");
}

inline std::string faultAnswer(const std::string &reason) {
    return soapAnswer("<soap:Fault><faultcode>soap:Client</faultcode><faultstring>" + reason +
                      "</faultstring></soap:Fault>");
}

}  // namespace hosttest

#endif
