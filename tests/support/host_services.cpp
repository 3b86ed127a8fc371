// The CLI host services as the scripted host defines them in the test program.
// They answer from the script of the current run and record every call in its
// transcript. The test program exports them, so the plug-in binds to these
// definitions when it is loaded.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "child_state.h"
#include "fault_plan.h"
#include "zelhost.h"

namespace {

using zeltest::detail::childState;
using zeltest::detail::currentScript;
using zeltest::detail::failThisCall;
using zeltest::detail::HostServiceScope;

// Upper bound on the parameter counts read from the plug-in's arguments, so that
// a wrong count cannot make the host read far outside the plug-in's array.
constexpr int kMaxParams = 16;
// Upper bound on the column count a parse request may ask for.
constexpr int kMaxColumns = 1000;

// Mounts record addresses in this plain form; messages use hiddenAddress() instead.
std::uintptr_t address(const void *p) {
    return reinterpret_cast<std::uintptr_t>(p);
}

// A message's addresses are kept hidden in the child (see child_state.h), so
// that keeping them does not keep the plug-in's blocks reachable for the leak
// check.
std::uintptr_t hiddenAddress(const void *p) {
    return zeltest::detail::hideAddress(p);
}

// Null and empty both become an empty string, so callers that must tell them apart set a flag such
// as responseNull or paramsNull.
std::string text(const char *p) {
    return p != nullptr ? std::string(p) : std::string();
}

// The copy includes the NUL and comes from malloc(), so whoever receives it releases it with
// free(). Returns null when the allocation fails.
char *heapCopy(const std::string &value) {
    char *copy = static_cast<char *>(std::malloc(value.size() + 1));
    if (copy != nullptr) {
        std::memcpy(copy, value.c_str(), value.size() + 1);
    }
    return copy;
}

// Reads a fixed-width name field: the text up to its first NUL, and whether
// every byte after it is zero.
std::string fieldName(const char *field, size_t width, bool *zeroPadded) {
    // A name that fills the whole field has no NUL; strnlen() then returns width, the loop does
    // not run and the field counts as zero-padded. In a field of 4, "AB" followed by NUL and 'x'
    // gives "AB" and false.
    size_t length = strnlen(field, width);
    bool zeros = true;
    for (size_t k = length; k < width; ++k) {
        if (field[k] != '\0') {
            zeros = false;
        }
    }
    *zeroPadded = zeros;
    return std::string(field, length);
}

// The first address is that of the array itself, followed by one for each parameter. A count
// outside 0 to 16 leaves only that first address; the callers still record the count itself in
// m.ints.
void recordParams(zeltest::Message &m, char **params, int count) {
    m.addresses.push_back(hiddenAddress(params));
    if (params == nullptr) {
        m.paramsNull = true;
        return;
    }
    if (count < 0 || count > kMaxParams) {
        return;
    }
    for (int k = 0; k < count; ++k) {
        m.addresses.push_back(hiddenAddress(params[k]));
        m.params.push_back(text(params[k]));
    }
}

}  // namespace

extern "C" {

char gobcnt1h[64] = "zeltest scripted host contents header";

int gobcnmnt(void *contentsBlock, int flags) {
    // Opened before anything is recorded, so that the transcript's own allocations are not counted
    // as the plug-in's.
    HostServiceScope host;
    zeltest::Mount mount;
    mount.block = address(contentsBlock);
    mount.flags = flags;
    if (contentsBlock != nullptr) {
        const CNT1_Contents *block = static_cast<const CNT1_Contents *>(contentsBlock);
        mount.name = fieldName(block->name, sizeof block->name, &mount.zeroPadded);
        mount.count = block->count;
        mount.entries = address(block->entries);
        // The count above is recorded as passed, even when it is out of range; the entries are
        // read only for 1 to 16, which bounds the walk through the plug-in's array.
        if (block->entries != nullptr && block->count >= 1 && block->count <= 16) {
            for (int k = 0; k < block->count; ++k) {
                zeltest::MountEntry entry;
                entry.name = fieldName(block->entries[k].name, sizeof block->entries[k].name,
                                       &entry.zeroPadded);
                entry.function = reinterpret_cast<std::uintptr_t>(block->entries[k].entry);
                mount.entryList.push_back(entry);
            }
        }
    }
    // The latest call wins here, even one with a null block, while the transcript keeps every
    // mount.
    childState().mountedBlock = contentsBlock;
    childState().transcript.mounts.push_back(mount);
    return 0;
}

int getUserAuthorization(void) {
    HostServiceScope host;
    childState().transcript.authorizationCalls += 1;
    // An injected fault answers 0 whatever authorization the script gives.
    if (failThisCall("getUserAuthorization")) {
        return 0;
    }
    return currentScript().authorization;
}

int parseSoapResponseIntoArray(const char *response, int *rowCount, int columnCount,
                               char ***values) {
    HostServiceScope host;
    zeltest::ParseCall call;
    call.service = "parseSoapResponseIntoArray";
    call.responseNull = response == nullptr;
    call.response = text(response);
    call.columnCount = columnCount;
    const zeltest::Script &script = currentScript();
    // The whole response text is the key, so it must match the script's entry exactly.
    auto found = response != nullptr ? script.parse.find(response) : script.parse.end();
    // failThisCall() stands first so that the call is counted even when the script has no answer
    // for it. A fault, a null response and an unknown response all give 1 and leave the caller's
    // outputs untouched.
    if (failThisCall(call.service.c_str()) || found == script.parse.end()) {
        call.rc = 1;
    } else {
        const zeltest::ParseAnswer &answer = found->second;
        call.rc = answer.rc;
        // 0 is success; 5 is the host's partial answer, which still carries rows.
        if (answer.rc == 0 || answer.rc == 5) {
            // A column count outside 1 to 1000 becomes 0: no array is built and values receives
            // null, but the row count is still reported.
            int columns = columnCount > 0 && columnCount <= kMaxColumns ? columnCount : 0;
            int rows = static_cast<int>(answer.rows.size());
            char **array = nullptr;
            if (rows > 0 && columns > 0) {
                // One flat array holds the cells row by row: with 3 columns, row 1 column 2 is at
                // index 5. Array and cells are separate blocks, and both pass to the caller. Short
                // rows are filled up with empty strings, and cells beyond the column count are
                // dropped.
                array = static_cast<char **>(
                    std::malloc(sizeof(char *) * static_cast<size_t>(rows) * columns));
                for (int r = 0; r < rows; ++r) {
                    for (int c = 0; c < columns; ++c) {
                        const auto &row = answer.rows[r];
                        array[r * columns + c] =
                            heapCopy(c < static_cast<int>(row.size()) ? row[c] : std::string());
                    }
                }
            }
            if (rowCount != nullptr) {
                *rowCount = rows;
            }
            if (values != nullptr) {
                *values = array;
            } else {
                // Without a place to hand the array over, nobody else could release it, so the
                // cells go first and then the array.
                for (int k = 0; array != nullptr && k < rows * columns; ++k) {
                    std::free(array[k]);
                }
                std::free(array);
            }
            call.rows = rows;
        }
    }
    // Recorded last, when the return code and row count are known.
    childState().transcript.parseCalls.push_back(call);
    return call.rc;
}

int parseChildValueFromSoapResponse(const char *element, const char *child, const char *response,
                                    char **value) {
    HostServiceScope host;
    zeltest::ParseCall call;
    call.service = "parseChildValueFromSoapResponse";
    call.responseNull = response == nullptr;
    call.response = text(response);
    call.element = text(element);
    call.child = text(child);
    const zeltest::Script &script = currentScript();
    // Only the response selects the answer; element and child are recorded but play no part in the
    // choice.
    auto found = response != nullptr ? script.child.find(response) : script.child.end();
    if (failThisCall(call.service.c_str())) {
        call.rc = 1;
    } else if (found != script.child.end()) {
        call.rc = found->second.rc;
        // A scripted answer can succeed without a child: the return code is 0 and *value stays as
        // the caller left it.
        if (found->second.rc == 0 && found->second.present && value != nullptr) {
            *value = heapCopy(found->second.value);
        }
    }
    childState().transcript.parseCalls.push_back(call);
    return call.rc;
}

int displayMsg(const char *msgKey, char **params, const char *msgFile, int one, int paramCount,
               int complete) {
    HostServiceScope host;
    zeltest::Message m;
    m.service = "displayMsg";
    m.key = text(msgKey);
    m.file = text(msgFile);
    recordParams(m, params, paramCount);
    m.ints = {one, paramCount, complete};
    // The message is recorded before the fault is decided, so a call that is made to fail still
    // appears in the transcript.
    childState().transcript.messages.push_back(m);
    return failThisCall(m.service.c_str()) ? -1 : 0;
}

int displayCliXmlMsg(const char *msgKey, char **params, const char *msgFile, int paramCount) {
    HostServiceScope host;
    zeltest::Message m;
    m.service = "displayCliXmlMsg";
    m.key = text(msgKey);
    m.file = text(msgFile);
    recordParams(m, params, paramCount);
    // Holds the parameter count alone, where displayMsg() records three integers.
    m.ints = {paramCount};
    childState().transcript.messages.push_back(m);
    return failThisCall(m.service.c_str()) ? -1 : 0;
}

int vOutputResourceData(char **texts, int value, int a, int b, char **blanks, int c) {
    HostServiceScope host;
    zeltest::Message m;
    m.service = "vOutputResourceData";
    // Only the first element of each array is read. The addresses are texts, texts[0], blanks and
    // blanks[0]; a null texts leaves out the second, so blanks moves from index 2 to index 1.
    m.addresses.push_back(hiddenAddress(texts));
    if (texts == nullptr) {
        m.paramsNull = true;
    } else {
        m.addresses.push_back(hiddenAddress(texts[0]));
        m.params.push_back(text(texts[0]));
    }
    m.addresses.push_back(hiddenAddress(blanks));
    if (blanks != nullptr) {
        m.addresses.push_back(hiddenAddress(blanks[0]));
        m.extra.push_back(text(blanks[0]));
    }
    m.ints = {value, a, b, c};
    childState().transcript.messages.push_back(m);
    return failThisCall(m.service.c_str()) ? -1 : 0;
}

}  // extern "C"
