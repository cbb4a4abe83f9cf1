#pragma once
// What a rule sends for a received mail once the mail is stored: the forward to the
// rule's addresses (the message attached whole) and the automatic answer to its sender.
// Each is written into the receiving account's message store and filed as a draft of
// that account, so that it exists (and shows in the drafts box) before anything is sent;
// the caller hands the filed ids to sending.
//
// Mail that was itself sent automatically (Auto-Submitted) is neither forwarded nor
// answered, and what is sent here says so, so that two rules cannot feed each other.
// Answers also skip lists and bulk mail, delivery reports and the account's own mail.
#include <QList>

class StoreMail;
struct ruleOutData;

namespace mt::rules {

// Files the forward and answer rule asks for, for the stored mail mailId, through store;
// returns the ids of the drafts filed. Failures are logged ("RuleAnswers.<step> --").
QList<qint64> FileRuleAnswers(StoreMail &store, qint64 mailId, const ruleOutData &rule);

} // namespace mt::rules
