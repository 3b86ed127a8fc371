// libxml2 does not always hand a failed allocation back to its caller: 2.9
// builds a namespace or a node whose name could not be copied and writes the
// document without it, and a parse that ran out of memory can end as if the
// document had ended. It always reports the failure, though. A watch catches
// those reports on this thread for as long as it lives, so that an answer or
// a request touched by one is never taken for whole.
#ifndef ZELSIM_XML_MEMORY_WATCH_H
#define ZELSIM_XML_MEMORY_WATCH_H

#include <libxml/xmlerror.h>

namespace zelsim {

class XmlMemoryWatch {
  public:
    XmlMemoryWatch();
    ~XmlMemoryWatch();
    XmlMemoryWatch(const XmlMemoryWatch &) = delete;
    XmlMemoryWatch &operator=(const XmlMemoryWatch &) = delete;

    // Whether libxml2 ran out of memory on this thread since the watch began.
    bool failed() const { return failed_; }
    // Throws std::bad_alloc when it did.
    void check() const;

  private:
    static void record(void *watch, xmlErrorPtr error);

    xmlStructuredErrorFunc previous_;
    void *previousContext_;
    bool failed_ = false;
};

}  // namespace zelsim

#endif
