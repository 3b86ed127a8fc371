// Reading, caching and filling in message catalogue texts.
#include "catalogue.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "install_paths.h"
#include "xml_document.h"

namespace zelhost {
namespace {

// A catalogue is a few kilobytes; anything far larger is not one.
constexpr std::streamsize kMaxCatalogueBytes = 8 * 1024 * 1024;

std::string g_messagesDir;
std::map<std::string, std::shared_ptr<const Catalogue>> g_cache;

std::string attribute(xmlNode *node, const char *name) {
    xmlChar *value = xmlGetProp(node, reinterpret_cast<const xmlChar *>(name));
    if (value == nullptr) {
        return std::string();
    }
    std::string text(reinterpret_cast<const char *>(value));
    xmlFree(value);
    return text;
}

Catalogue readCatalogueFile(const std::string &path) {
    Catalogue unreadable;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        unreadable.problem = "cannot open " + path + ": " + std::strerror(errno);
        return unreadable;
    }
    std::string text;
    text.resize(static_cast<size_t>(kMaxCatalogueBytes) + 1);
    in.read(&text[0], kMaxCatalogueBytes + 1);
    text.resize(static_cast<size_t>(in.gcount()));
    if (static_cast<std::streamsize>(text.size()) > kMaxCatalogueBytes) {
        unreadable.problem = path + " is too large for a message catalogue";
        return unreadable;
    }
    Catalogue parsed = parseCatalogue(text);
    if (!parsed.readable) {
        parsed.problem = path + ": " + parsed.problem;
    }
    return parsed;
}

}  // namespace

void setMessagesDir(const std::string &dir) {
    g_messagesDir = dir;
    g_cache.clear();
}

std::string messagesDir() {
    if (!g_messagesDir.empty()) {
        return g_messagesDir;
    }
    const char *setting = std::getenv("ZEL_MESSAGES_DIR");
    if (setting != nullptr && *setting != '\0') {
        return setting;
    }
    return defaultMessagesDir();
}

bool isPlainFileName(const std::string &file) {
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
        default:
            result.problem = "not well-formed XML";
            return result;
    }
    xmlNode *root = xmlDocGetRootElement(doc.get());
    if (!isElement(root, nullptr, "catalogue")) {
        result.problem = "the root element is not <catalogue>";
        return result;
    }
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
        if (params.empty()) {
            result.messages.emplace(key, textContent(node));
        } else if (params.size() == 1 && params[0] >= '0' && params[0] <= '9') {
            result.variants.emplace(std::make_pair(key, static_cast<size_t>(params[0] - '0')),
                                    textContent(node));
        }
    }
    result.readable = true;
    return result;
}

std::shared_ptr<const Catalogue> catalogue(const std::string &file) {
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
    auto loaded = std::make_shared<const Catalogue>(readCatalogueFile(path));
    g_cache.emplace(path, loaded);
    return loaded;
}

void clearCatalogueCache() {
    g_cache.clear();
}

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
