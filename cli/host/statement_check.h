// The check a statement passes before it is put into a SOAP envelope: the
// plug-in writes it as XML character data already (values with &lt; &amp; ...),
// so the host inserts it unchanged and refuses what would break the envelope.
#ifndef ZELHOST_STATEMENT_CHECK_H
#define ZELHOST_STATEMENT_CHECK_H

#include <string>

namespace zelhost {

// True when text is non-empty, valid UTF-8, and well-formed XML character data:
// no '<', every '&' starts &lt; &gt; &amp; &quot; &apos; or a character
// reference to a character that is no control, no "]]>", and no control
// characters at all (tab, line feed and carriage return included). Otherwise *why (when not null)
// says what is wrong in a few words.
bool statementIsSendable(const std::string &text, std::string *why);

}  // namespace zelhost

#endif
