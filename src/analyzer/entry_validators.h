// The checks a pattern match must pass before it becomes a finding: check digits, and for the
// enhanced profile what a compliance officer would not call personal data or a secret (role
// mailboxes, switchboard numbers, public test cards, placeholders). The fast and the reference
// detectors both ask here, so the two always agree on what a table row accepts.
#pragma once

#include <string_view>

#include "analyzer/detector_tables.h"

namespace corvane::analyzer {

// Whether the match [start, end) of `text` passes `validator`. The text around the match counts
// for the checks that look at neighbours (a phone number inside a longer digit run).
bool AcceptsMatch(tables::Validator validator, std::string_view text, size_t start, size_t end);

// A value that stands for a secret without being one: empty, a reference to the environment or a
// secret store ("${DB_PASSWORD}", "{{token}}", "<YOUR_KEY>", "process.env.X"), a redaction
// ("********", "sk-...redacted") or a well-known dummy ("changeme", "password", "xxx").
bool IsPlaceholderSecret(std::string_view value);

// Whether an e-mail address identifies a person: not a role or functional mailbox (info@,
// kvkk@, destek@, noreply@, ...), not at a documentation or reserved domain (example.com,
// *.test, test.com) and not a registered e-mail (KEP) address.
bool IsPersonalEmail(std::string_view address);

}  // namespace corvane::analyzer
