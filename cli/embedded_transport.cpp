// The embedded transport on the simulator engine.
#include "embedded_transport.h"

#include <exception>
#include <new>

#if ZELCLI_HAVE_EMBEDDED
#include "engine/zelsim_engine.h"
#endif

namespace zelcli {

#if ZELCLI_HAVE_EMBEDDED
namespace {

// Answers requests by calling the simulator engine directly. makeEmbeddedTransport opens the
// engine once, and the transports made by another() share ownership of it, so it lives until the
// last of them is gone. Each post() runs as the user read from the engine at construction, and an
// engine failure comes back as a reply rather than an exception, except when memory runs out.
class EmbeddedTransport : public zelhost::Transport {
  public:
    EmbeddedTransport(std::shared_ptr<zelsim::Engine> engine, std::string siteFile)
        : engine_(std::move(engine)), siteFile_(std::move(siteFile)), user_(engine_->firstUser()) {}

    // The engine serves several requests at once; each thread gets a
    // transport of its own on it.
    std::shared_ptr<zelhost::Transport> another() const override {
        return std::make_shared<EmbeddedTransport>(engine_, siteFile_);
    }

    zelhost::TransportReply post(const std::string &envelope) override {
        zelhost::TransportReply reply;
        // bad_alloc derives from std::exception, so its handler must stay first; otherwise running
        // out of memory would be reported as a lost connection.
        try {
            zelsim::SoapReply answer = engine_->handle(user_, envelope);
            reply.httpStatus = answer.httpStatus;
            reply.body = std::move(answer.body);
        } catch (const std::bad_alloc &) {
            throw;  // zelcli ends with its out-of-memory status
        } catch (const std::exception &failure) {
            reply.status = ZELHOST_SEND_NO_CONNECTION;
            reply.reason = std::string("the embedded server failed: ") + failure.what();
        }
        return reply;
    }
    std::string address() const override { return "the embedded demo server (" + siteFile_ + ")"; }
    std::string user() const override { return user_; }

  private:
    // Must be declared before user_: members are initialised in this order, and user_ is read
    // through engine_.
    std::shared_ptr<zelsim::Engine> engine_;
    std::string siteFile_;
    std::string user_;
};

}  // namespace

bool embeddedServerAvailable() {
    return true;
}

std::shared_ptr<zelhost::Transport> makeEmbeddedTransport(const std::string &siteFile,
                                                          std::string *why) {
    std::string error;
    std::unique_ptr<zelsim::Engine> engine = zelsim::Engine::open(siteFile, "", &error);
    if (!engine) {
        *why = "cannot open the demo site " + siteFile + ": " +
               (error.empty() ? std::string("unknown reason") : error);
        return nullptr;
    }
    // The sole ownership becomes shared here, which lets another() hand the same engine to further
    // transports.
    return std::make_shared<EmbeddedTransport>(std::shared_ptr<zelsim::Engine>(std::move(engine)),
                                               siteFile);
}

#else

// Both builds define the same two functions, so callers need no conditional code of their own.
bool embeddedServerAvailable() {
    return false;
}

// Fails the same way as a site file that cannot be opened: null, with the reason in *why.
std::shared_ptr<zelhost::Transport> makeEmbeddedTransport(const std::string &siteFile,
                                                          std::string *why) {
    *why = "this zelcli was built without the embedded demo server; cannot use " + siteFile +
           " (give --server http://HOST:PORT)";
    return nullptr;
}

#endif

}  // namespace zelcli
