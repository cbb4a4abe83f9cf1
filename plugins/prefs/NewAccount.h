#pragma once
// A new account as page 2 of the finished add-mailbox wizard describes it.
#include "Public/accounts/AccountTables.h"

class QObject;

// The wizard's address, password (as typed), receiving type, servers, ports and TLS
// choices, read from its controls by name (EdtUser, EdtPwd, EmailTypeBox, EdtPOP,
// chkPopSSL, EdtpopPort, EdtSmtp, chkSmtpSSL, EdtSmtpPort, chkPlainAuth) for
// mt::accounts::InsertNewAccount.
mt::accounts::NewAccount WizardAccount(const QObject &wizard);
