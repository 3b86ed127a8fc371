/*
 * Holds libxml2's structured error handler while a watch lives, remembers an out-of-memory report
 * for check() to throw, and passes other reports to the handler it displaced.
 */
#include "xml_memory_watch.h"

#include <libxml/globals.h>

#include <new>

namespace zelsim {

XmlMemoryWatch::XmlMemoryWatch()
    : previous_(xmlStructuredError), previousContext_(xmlStructuredErrorContext) {
    xmlSetStructuredErrorFunc(this, record);
}

XmlMemoryWatch::~XmlMemoryWatch() {
    // Watches nest like a stack, so they must end in reverse order.
    xmlSetStructuredErrorFunc(previousContext_, previous_);
}

void XmlMemoryWatch::check() const {
    if (failed_) {
        throw std::bad_alloc();
    }
}

void XmlMemoryWatch::record(void *context, xmlErrorPtr error) {
    auto *watch = static_cast<XmlMemoryWatch *>(context);
    if (error != nullptr && error->code == XML_ERR_NO_MEMORY) {
        watch->failed_ = true;
    } else if (watch->previous_ != nullptr) {
        watch->previous_(watch->previousContext_, error);
    }
}

}  // namespace zelsim
