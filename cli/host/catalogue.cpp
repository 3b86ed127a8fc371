// Reading, caching and filling in message catalogue texts.
#include "catalogue.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "install_paths.h"
#include "xml_document.h"

namespace zelhost {
namespace {

// How deep fallbacks are followed (a chain that loops ends here).
constexpr int kMaxFallbackDepth = 4;

std::string g_messagesDir;
// The default directory, found beside the program once (each look-up would
// otherwise read /proc/self/exe again: once per message shown).
std::string g_defaultDir;
// Keyed by the full path, so the same file name under another directory is another entry. A
// catalogue that could not be read is kept as well, and its problem is given again without a
// second read.
std::map<std::string, std::shared_ptr<const Catalogue>> g_cache;

// xmlGetProp returns an allocated copy, which is released with xmlFree once the string holds its
// own. A missing attribute and an empty one look the same to the callers.
std::string attribute(xmlNode *node, const char *name) {
    xmlChar *value = xmlGetProp(node, reinterpret_cast<const xmlChar *>(name));
    if (value == nullptr) {
        return std::string();
    }
    std::string text(reinterpret_cast<const char *>(value));
    xmlFree(value);
    return text;
}

// The file's bytes, as many as it holds up to kMaxCatalogueBytes; false with
// *problem past that or when it cannot be read.
bool readBounded(const std::string &path, std::string *text, std::string *problem) {
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr && errno == ENOMEM) {
        throw std::bad_alloc();
    }
    if (file == nullptr) {
        *problem = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    char chunk[16384];
    bool ok = true;
    for (;;) {
        size_t got = std::fread(chunk, 1, sizeof(chunk), file);
        // Tested before the append, so text does not grow past the limit. 64 full chunks of 16384
        // bytes fill the 1048576 exactly; the 65th read then passes with 0 bytes and is refused
        // with 1.
        if (text->size() + got > kMaxCatalogueBytes) {
            *problem = path + " is larger than " +
                       std::to_string(kMaxCatalogueBytes / (1024 * 1024)) +
                       " MiB, more than a message catalogue holds";
            ok = false;
            break;
        }
        text->append(chunk, got);
        // fread gives a short count only at the end of the file or on an error, and ferror tells
        // the two apart.
        if (got < sizeof(chunk)) {
            if (std::ferror(file) && errno == ENOMEM) {
                std::fclose(file);
                throw std::bad_alloc();
            }
            if (std::ferror(file)) {
                *problem = "cannot read " + path + ": " + std::strerror(errno);
                ok = false;
            }
            break;
        }
    }
    std::fclose(file);
    return ok;
}

// Out of memory, std::bad_alloc: a shortage is never taken (and kept) for a
// catalogue that cannot be read.
Catalogue readCatalogueFile(const std::string &path) {
    Catalogue unreadable;
    std::string text;
    if (!readBounded(path, &text, &unreadable.problem)) {
        return unreadable;
    }
    Catalogue parsed = parseCatalogue(text);
    if (!parsed.readable) {
        // parseCatalogue() sees only the text, so the path is put before its problem here;
        // readBounded() has already named it in its own.
        parsed.problem = path + ": " + parsed.problem;
    }
    return parsed;
}

// Adds what the fallback holds and catalogue lacks: each key it does not word
// itself, with all its variants, and each missing hint.
void addFallback(Catalogue *catalogue, const Catalogue &fallback) {
    auto worded = [catalogue](const std::string &key) {
        if (catalogue->messages.count(key) != 0) {
            return true;
        }
        // Variants are sorted by key, then count, so the search from count 0 lands on the key's
        // first variant if it has one. With only (099E, 1) held, the search for (099E, 0) stops at
        // (099E, 1) and the key counts as worded.
        auto variant = catalogue->variants.lower_bound(std::make_pair(key, size_t{0}));
        return variant != catalogue->variants.end() && variant->first.first == key;
    };
    // Collected aside and merged after both loops. If a plain text went straight into the
    // catalogue, worded() would then find its key and the fallback's variants of that key would be
    // left out.
    std::map<std::string, std::string> messages;
    std::map<std::pair<std::string, size_t>, std::string> variants;
    for (const auto &[key, text] : fallback.messages) {
        if (!worded(key)) {
            messages.emplace(key, text);
        }
    }
    for (const auto &[key, text] : fallback.variants) {
        if (!worded(key.first)) {
            variants.emplace(key, text);
        }
    }
    catalogue->messages.insert(messages.begin(), messages.end());
    catalogue->variants.insert(variants.begin(), variants.end());
    // insert leaves keys that are already there alone, so the catalogue's own hints win.
    catalogue->hints.insert(fallback.hints.begin(), fallback.hints.end());
}

// Declared ahead because withFallback() and load() call each other, with depth one higher for each
// fallback.
std::shared_ptr<const Catalogue> load(const std::string &file, int depth);

Catalogue withFallback(Catalogue read, const std::string &file, int depth) {
    // The file asked for has depth 0, so files at depths 0 to 3 may load a fallback, and one read
    // at depth 4 is returned with only its own texts.
    if (!read.readable || read.fallback.empty() || read.fallback == file ||
        depth >= kMaxFallbackDepth) {
        return read;
    }
    // A fallback name that is not plain makes the whole result unreadable, including the messages
    // that were parsed from this file.
    if (!isPlainFileName(read.fallback)) {
        Catalogue refused;
        refused.problem = messagesDir() + "/" + file + ": the fallback '" + read.fallback +
                          "' is not a plain file name";
        return refused;
    }
    auto fallback = load(read.fallback, depth + 1);
    // A fallback that cannot be read adds nothing, and the catalogue stays readable with its own
    // texts.
    if (fallback->readable) {
        addFallback(&read, *fallback);
    }
    return read;
}

std::shared_ptr<const Catalogue> load(const std::string &file, int depth) {
    // The name is checked before it is joined to the directory, so one such as "../x.xml" does not
    // become a path. The refusal is not cached.
    if (!isPlainFileName(file)) {
        auto refused = std::make_shared<Catalogue>();
        refused->problem = "message file name '" + file + "' refused: not a plain file name";
        return refused;
    }
    std::string path = messagesDir() + "/" + file;
    auto cached = g_cache.find(path);
    if (cached != g_cache.end()) {
        return cached->second;
    }
    auto loaded =
        std::make_shared<const Catalogue>(withFallback(readCatalogueFile(path), file, depth));
    g_cache.emplace(path, loaded);
    return loaded;
}

}  // namespace

void setMessagesDir(const std::string &dir) {
    g_messagesDir = dir;
    g_defaultDir.clear();
    // Catalogues handed out earlier stay valid, since their holders share ownership with the
    // cache.
    g_cache.clear();
}

std::string messagesDir() {
    if (!g_messagesDir.empty()) {
        return g_messagesDir;
    }
    const char *setting = std::getenv("ZEL_MESSAGES_DIR");
    // A variable that is set but empty counts as not set. It is read at each call, so only the
    // default directory is remembered.
    if (setting != nullptr && *setting != '\0') {
        return setting;
    }
    if (g_defaultDir.empty()) {
        g_defaultDir = defaultMessagesDir();
    }
    return g_defaultDir;
}

bool isPlainFileName(const std::string &file) {
    // A NUL is refused because fopen takes the path as a C string and would stop there, opening a
    // shorter name than the one cached and shown in problems.
    return !file.empty() && file != "." && file != ".." && file.find('/') == std::string::npos &&
           file.find('\0') == std::string::npos;
}

Catalogue parseCatalogue(const std::string &text) {
    Catalogue result;
    XmlDoc doc;
    switch (readXml(text.data(), text.size(), &doc)) {
        case XmlRead::Ok:
            break;
        case XmlRead::Dtd:
            result.problem = "a DTD or entity declaration is not allowed in a catalogue";
            return result;
        case XmlRead::Empty:
            result.problem = "the catalogue is empty";
            return result;
        case XmlRead::NoMemory:
            throw std::bad_alloc();  // never taken for a catalogue that is not XML
        default:
            result.problem = "not well-formed XML";
            return result;
    }
    xmlNode *root = xmlDocGetRootElement(doc.get());
    if (!isElement(root, nullptr, "catalogue")) {
        result.problem = "the root element is not <catalogue>";
        return result;
    }
    result.fallback = attribute(root, "fallback");
    for (xmlNode *node = root->children; node != nullptr; node = node->next) {
        const bool message = isElement(node, nullptr, "message");
        if (!message && !isElement(node, nullptr, "hint")) {
            continue;
        }
        std::string key = attribute(node, "key");
        if (key.empty()) {
            continue;
        }
        // The first entry of a key counts.
        if (!message) {
            result.hints.emplace(key, textContent(node));
            continue;
        }
        std::string params = attribute(node, "params");
        // Only a single digit makes a variant: params="1" is stored under count 1, while "12" or
        // "x" drops the entry without making the catalogue unreadable.
        if (params.empty()) {
            result.messages.emplace(key, textContent(node));
        } else if (params.size() == 1 && params[0] >= '0' && params[0] <= '9') {
            result.variants.emplace(std::make_pair(key, static_cast<size_t>(params[0] - '0')),
                                    textContent(node));
        }
    }
    // Set last, so each early return above leaves readable false and gives a problem instead.
    result.readable = true;
    return result;
}

std::shared_ptr<const Catalogue> catalogue(const std::string &file) {
    return load(file, 0);
}

void clearCatalogueCache() {
    g_cache.clear();
}

// With a plain 099E and a variant for 1, one parameter gives the variant, and none or two give the
// plain text. The pointer leads into this Catalogue and must not outlive it.
const std::string *Catalogue::text(const std::string &key, size_t paramCount) const {
    auto variant = variants.find(std::make_pair(key, paramCount));
    if (variant != variants.end()) {
        return &variant->second;
    }
    auto plain = messages.find(key);
    return plain == messages.end() ? nullptr : &plain->second;
}

std::string placeParameters(const std::string &text, const std::vector<std::string> &params) {
    std::string placed;
    placed.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a brace, one digit from 1 to 9 and a closing brace match, so {0}, {10} and a "{1"
        // at the very end are copied as they stand. For {2} the index is 1, the second parameter;
        // i += 2 then stops on the closing brace and the loop steps past it.
        if (text[i] == '{' && i + 2 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9' &&
            text[i + 2] == '}') {
            size_t index = static_cast<size_t>(text[i + 1] - '1');
            if (index < params.size()) {
                placed += params[index];
            }
            i += 2;
            continue;
        }
        placed += text[i];
    }
    return placed;
}

}  // namespace zelhost
