// The customer's contacts: a new mail to contacts picked from the current customer, and the
// contact list dialog (variant 10) that files the list's mails under a contact.
#include "plugins/foldergrove/TFFolderGrove.h"

#include "Public/core/Globals.h"
#include "Public/frame/uIntFunct.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "plugins/foldergrove/TFSelectCustLink.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QShortcut>
#include <QTreeView>

using namespace mt::tree;

void TFFolderGrove::GetSendCustMail()
{
    record(QStringLiteral("GetSendCustMail"), {});
    try {
        QString adds;
        if (const auto cust = IntOf(m_currCustID)) {
            mt::db::Connection conn;
            const mt::db::Result r = conn.exec(QStringLiteral("SELECT \"LinkNAME\", \"LinkEMAIL\" FROM custlinker WHERE \"Status\" = 0 "
                                                              "AND \"CustID\" = $1 ORDER BY \"SortID\", \"LinkID\""),
                                               {*cust});
            conn.release();
            if (r.rowCount() > 0) {
                TFSelectCustLink pick(this);
                for (int i = 0; i < r.rowCount(); ++i)
                    pick.AddNode(r.text(i, QStringLiteral("LinkNAME")), r.text(i, QStringLiteral("LinkEMAIL")));
                if (pick.exec() == QDialog::Accepted)
                    adds = pick.SendMailAdds;
            }
        }
        // A compose window opens in every case, addressed to what was picked.
        NewMailToAddress(adds);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFFolderGrove.GetSendCustMail -- ") + QString::fromUtf8(e.what()));
    }
}

TFFolderGroveEx::TFFolderGroveEx(QWidget *parent) : TFFolderGrove(parent)
{
    setObjectName(QStringLiteral("TFFolderGroveEx"));
    SetFormTag(this, 10);
    setWindowTitle(Text(200, QStringLiteral("客户联系人列表")));
    setAttribute(Qt::WA_DeleteOnClose);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(8, 6, 8, 8);
    buttons->addStretch(1);
    auto *ok = new QPushButton(Text(201, QStringLiteral("确定")), this);
    ok->setObjectName(QStringLiteral("OK"));
    auto *cancel = new QPushButton(Text(202, QStringLiteral("取消")), this);
    cancel->setObjectName(QStringLiteral("Cancel"));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    static_cast<QBoxLayout *>(layout())->addLayout(buttons);
    auto accept = [this] {
        if (SetMailDragCust()) {
            m_modalResult = 1;
            close();
        }
    };
    auto reject = [this] {
        m_modalResult = 2;
        close();
    };
    connect(ok, &QPushButton::clicked, this, accept);
    connect(cancel, &QPushButton::clicked, this, reject);
    // A window of its own, not a dialog: Enter and Escape are given their dialog meaning.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter})
        connect(new QShortcut(QKeySequence(key), this), &QShortcut::activated, this, accept);
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, reject);
    resize(320, 460);
    tree()->setFocus();
}
