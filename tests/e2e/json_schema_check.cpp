// The JSON Schema subset checker.
#include "json_schema_check.h"

#include <fstream>
#include <set>
#include <sstream>

namespace zel_e2e {
namespace {

// Checks JSON values against a schema by walking both together and returning the first mismatch as
// text, with an empty string meaning a match. In the recursion, root stays the whole schema so
// that references can be resolved, while where grows into the path of the part being looked at.
// Program output is handled line by line: each line is parsed, checked against the whole schema,
// and the last one is looked at again for its result.
bool hasType(const nlohmann::json &value, const std::string &type) {
    if (type == "object") {
        return value.is_object();
    }
    if (type == "array") {
        return value.is_array();
    }
    if (type == "string") {
        return value.is_string();
    }
    if (type == "boolean") {
        return value.is_boolean();
    }
    if (type == "integer") {
        // Goes by how the number was parsed: 1 is an integer, 1.0 is a floating-point number and
        // is not.
        return value.is_number_integer();
    }
    if (type == "number") {
        return value.is_number();
    }
    if (type == "null") {
        return value.is_null();
    }
    // A type name not listed above matches no value, so a misspelt type in the schema shows up as
    // a violation.
    return false;
}

// "$comment" and "definitions" are accepted but constrain nothing where they stand; definitions
// are used only through "$ref".
const std::set<std::string> &supported() {
    static const std::set<std::string> keywords = {
        "$comment",   "$ref",  "type",  "enum",        "required",
        "properties", "items", "anyOf", "definitions", "additionalProperties"};
    return keywords;
}

}  // namespace

std::string schemaViolation(const nlohmann::json &value, const nlohmann::json &schema,
                            const nlohmann::json &root, const std::string &where) {
    // Runs again for each subschema the recursion reaches, so an unsupported keyword is reported
    // only once a value leads to it.
    for (const auto &member : schema.items()) {
        if (supported().count(member.key()) == 0) {
            return where + ": the schema uses " + member.key() + ", which is not checked";
        }
    }
    if (schema.contains("$ref")) {
        const std::string ref = schema["$ref"];
        // For "#/definitions/agent" the 14 characters of the prefix are cut off and "agent" is
        // looked up in root.
        const std::string prefix = "#/definitions/";
        if (ref.compare(0, prefix.size(), prefix) != 0 ||
            !root["definitions"].contains(ref.substr(prefix.size()))) {
            return where + ": unknown reference " + ref;
        }
        // The path stays the same, as the reference describes the same value. Other keywords
        // beside "$ref" are not applied.
        return schemaViolation(value, root["definitions"][ref.substr(prefix.size())], root, where);
    }
    // The first matching choice decides. This branch returns either way, so keywords beside
    // "anyOf" are not applied; when no choice fits, the reasons of all are joined with "; ".
    if (schema.contains("anyOf")) {
        std::string reasons;
        for (const nlohmann::json &choice : schema["anyOf"]) {
            const std::string why = schemaViolation(value, choice, root, where);
            if (why.empty()) {
                return std::string();
            }
            reasons += (reasons.empty() ? "" : "; ") + why;
        }
        return where + ": matches none of anyOf (" + reasons + ")";
    }
    // Here "type" has to be a single name: a list of types would throw when converted to a string.
    if (schema.contains("type") && !hasType(value, schema["type"])) {
        return where + ": not of type " + schema["type"].get<std::string>();
    }
    if (schema.contains("enum")) {
        bool listed = false;
        for (const nlohmann::json &allowed : schema["enum"]) {
            // The library compares numbers by value, so 1 in the schema also admits 1.0.
            listed = listed || allowed == value;
        }
        if (!listed) {
            return where + ": " + value.dump() + " is not one of " + schema["enum"].dump();
        }
    }
    // A value that is no object skips this block and is not faulted for missing members; ruling it
    // out is left to "type".
    if (value.is_object()) {
        for (const nlohmann::json &name : schema.value("required", nlohmann::json::array())) {
            if (!value.contains(name.get<std::string>())) {
                return where + ": lacks " + name.get<std::string>();
            }
        }
        const nlohmann::json properties = schema.value("properties", nlohmann::json::object());
        // A member named in "properties" is checked against its subschema, with the path going
        // from "$" to "$.name". Others pass unless "additionalProperties" is false, as its default
        // is true.
        for (const auto &member : value.items()) {
            if (properties.contains(member.key())) {
                const std::string why = schemaViolation(member.value(), properties[member.key()],
                                                        root, where + "." + member.key());
                if (!why.empty()) {
                    return why;
                }
            } else if (schema.value("additionalProperties", true) == false) {
                return where + ": holds " + member.key() + ", which the schema does not name";
            }
        }
    }
    // One schema applies to every element; the second element of "$.list" is reported as
    // "$.list[1]".
    if (value.is_array() && schema.contains("items")) {
        for (size_t i = 0; i < value.size(); ++i) {
            const std::string why = schemaViolation(value[i], schema["items"], root,
                                                    where + "[" + std::to_string(i) + "]");
            if (!why.empty()) {
                return why;
            }
        }
    }
    return std::string();
}

// A missing or malformed schema file makes parse throw rather than return an empty schema that
// would accept everything.
nlohmann::json jsonOutputSchema() {
    std::ifstream in(std::string(ZEL_E2E_SOURCE_ROOT) + "/docs/json-output.schema.json");
    return nlohmann::json::parse(in);
}

std::string jsonOutputViolation(const std::string &text) {
    // Read outside the try block below, so a broken schema file ends in an exception and is not
    // blamed on the output.
    const nlohmann::json schema = jsonOutputSchema();
    std::istringstream lines(text);
    std::string line;
    nlohmann::json last;
    size_t number = 0;
    // A final newline adds no further line, but an empty line in between counts and is reported as
    // not JSON.
    while (std::getline(lines, line)) {
        ++number;
        nlohmann::json value;
        try {
            value = nlohmann::json::parse(line);
        } catch (const nlohmann::json::exception &e) {
            return "line " + std::to_string(number) + " is not JSON: " + line;
        }
        // The schema is passed twice, as the part to apply and as the root that holds the
        // definitions.
        const std::string why = schemaViolation(value, schema, schema);
        if (!why.empty()) {
            return "line " + std::to_string(number) + " " + line + ": " + why;
        }
        last = value;
    }
    // Empty text is refused through number. Otherwise only the last line needs a "result" here;
    // contains is false for a value that is no object.
    if (number == 0 || !last.contains("result")) {
        return "the output does not end with {\"result\":N}";
    }
    return std::string();
}

}  // namespace zel_e2e
