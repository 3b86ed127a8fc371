// libcurl's memory, wiped when libcurl gives it back: libcurl keeps its own
// copies of the password (the option's copy, "user:password" before it is
// encoded, the request it sends) and frees them without overwriting them.
#ifndef ZELHOST_CURL_MEMORY_H
#define ZELHOST_CURL_MEMORY_H

namespace zelhost {

// curl_global_init with allocation functions that wipe every block before
// it is freed or moved. Once per process, before any other libcurl call;
// true when libcurl took them.
bool initCurlWithWipedMemory();

}  // namespace zelhost

#endif
