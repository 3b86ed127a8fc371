// Fuzzes zelsim's reader of SOAP requests, the text a client sends. The input
// is read twice: as a whole envelope, and as the statement text a host puts
// into its Select envelope (escaped as the plug-in escapes it). Checks: a
// refusal has a one-line reason; a Select the host built reads back as the
// very statement it carried.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/soap/soap_request.h"
#include "transport.h"

namespace {

[[noreturn]] void broken(const char *what) {
    std::fprintf(stderr, "request reader contract broken: %s\n", what);
    std::abort();
}

void checkRefusal(const std::string &error) {
    if (error.empty() || error.find('\n') != std::string::npos) {
        broken("a refusal without a one-line reason");
    }
}

std::string escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    zelsim::SoapRequest request;
    std::string error;
    if (!zelsim::parseSoapRequest(text, &request, &error)) {
        checkRefusal(error);
    } else if (!error.empty()) {
        broken("a reason given with success");
    }

    // XML reads a line end of CR LF or CR as LF; leave those out of the
    // comparison rather than model it.
    if (text.find('\r') != std::string::npos) {
        return 0;
    }
    zelsim::SoapRequest sent;
    error.clear();
    if (!zelsim::parseSoapRequest(zelhost::selectEnvelope(escaped(text)), &sent, &error)) {
        // Text XML cannot carry (bytes that are not UTF-8, control characters).
        checkRefusal(error);
        return 0;
    }
    if (sent.kind != zelsim::SoapRequest::Kind::Select || sent.text != text) {
        broken("a statement did not read back as sent");
    }
    return 0;
}
