// The host key: what the node-status table is indexed by so that the
// plug-in's look-up of a host, HOSTADDR LIKE '*<NM>name</NM>*', reads only
// that host's rows.
//
// The server's LIKE compares ASCII letters regardless of case, so such a
// pattern matches every HOSTADDR that holds "<NM>name</NM>" in any case. For a
// plain HOSTADDR, "address<NM>host</NM>" with no other '<' or '>' in it, that
// is so exactly when name and host are equal regardless of ASCII case: the
// key is the host name with ASCII letters in lower case. Any other HOSTADDR
// has no key and is a candidate for every such look-up.
#ifndef ZELSIM_HOST_KEY_H
#define ZELSIM_HOST_KEY_H

#include <cstddef>
#include <optional>
#include <string>

namespace zelsim {

// The key of a HOSTADDR value; nullopt when it is not plain.
std::optional<std::string> hostKeyOf(const std::string &hostaddr);

// The key a LIKE pattern (without ESCAPE) looks up: for
// "*<NM>name</NM>*", markers in any case and name free of '*', '<' and '>',
// the folded name; nullopt for every other pattern, which a scan serves.
std::optional<std::string> hostKeyOfPattern(const char *pattern, size_t size);

}  // namespace zelsim

#endif
