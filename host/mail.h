// Mail: single messages (RFC 5322 with MIME) and mbox files. Every text part and every attachment of
// every message is a member of its own, decoded from its transfer encoding and, for texts, converted
// to UTF-8 from its declared charset.
#ifndef QUORVEL_HOST_MAIL_H
#define QUORVEL_HOST_MAIL_H

#include <string>

#include "members.h"

namespace host {

// True when the bytes start with a header block of a message: header fields up to an empty line (or
// to the end of a head that is not the whole input), among them at least two that mail carries and
// texts do not (From, Received, Message-ID, MIME-Version, ...), or one of those and two of To, Cc,
// Subject and Date.
bool looksLikeMail(const std::string& bytes, bool whole);

// True when the bytes start with an mbox "From " line followed by a message's header block.
bool looksLikeMbox(const std::string& bytes, bool whole);

// Members of a message: `<n>-<file name>` for attachments, `<n>-body.txt` for plain text parts and
// `<n>-body.html.txt` for the text of HTML parts, `<n>-message.eml` for attached messages, numbered in
// the message's order from 1. An mbox file's members are `<message>!<part>`.
const MemberReader& mailReader();
const MemberReader& mboxReader();

}  // namespace host

#endif
