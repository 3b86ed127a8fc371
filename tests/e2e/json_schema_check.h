// A checker for the part of JSON Schema that docs/json-output.schema.json
// uses: type, enum, required, properties, additionalProperties (false),
// items, anyOf and "#/definitions/NAME" references. Not a general validator:
// any other keyword in the schema is reported as unsupported, so that the
// schema cannot say more than is checked.
#ifndef ZEL_E2E_JSON_SCHEMA_CHECK_H
#define ZEL_E2E_JSON_SCHEMA_CHECK_H

#include <nlohmann/json.hpp>
#include <string>

namespace zel_e2e {

// Empty when value matches schema (root holds the definitions); else why not,
// with the path of the offending part.
std::string schemaViolation(const nlohmann::json &value, const nlohmann::json &schema,
                            const nlohmann::json &root, const std::string &where = "$");

// docs/json-output.schema.json of the source tree.
nlohmann::json jsonOutputSchema();

// Empty when every line of text is a JSON object matching the schema and
// the last one is {"result":N}; else the first line that is not, and why.
std::string jsonOutputViolation(const std::string &text);

}  // namespace zel_e2e

#endif
