/*
 * Edits per-account mail signatures and their defaults, writing to the database as each change
 * happens. The window's first show fills the account list and the three default-signature
 * choosers. A short timer then loads the current account: its defaults row (created if missing),
 * its font settings and its signature list, whose focused entry is loaded into the HTML editor.
 * m_filling is raised around every programmatic fill so the widgets' change signals neither store
 * defaults nor reload the editor. Toolbar tags send new, rename and delete through a name dialog,
 * while save reads the editor's source asynchronously and writes the signature file.
 */
#include "plugins/prefs/TFMailSigned.h"

#include "Public/core/LogGuard.h"
#include "Public/compose/MimeResource.h"
#include "Public/htmledit/HtmlEdit.h"
#include "Public/frame/uIntFunct.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "plugins/prefs/TFSetBoxName.h"
#include "plugins/prefs/TSignedDecode.h"

#include <QAction>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <tuple>

using mt::compose::BodyOfDocument;

namespace {

// Returns LangText for key under the fixed group used throughout this form, with def as the text
// when no translation is found.
QString T(int key, const char *def) { return LangText(QStringLiteral("3003"), QString::number(key), QString::fromUtf8(def)); }

// Parallel arrays indexed 0 to 2 for new mail, reply and forward. kDefaultColumns names the
// mailsetsigend columns holding the chosen sid, and kCheckColumns names the on/off switches. Both
// are also spliced into object names and into the UPDATE built by storeDefault.
const char *const kDefaultColumns[] = {"new", "re", "fw"};
const char *const kCheckColumns[] = {"chknew", "chkre", "chkfw"};
// Font size choices, shown after a blank first entry that stands for no default size.
const char *const kSizes[] = {"8pt", "10pt", "12pt", "14pt", "18pt", "24pt", "36pt"};

// Stored colours are 0x00BBGGRR.
QColor fromWinColour(qint64 v) { return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF)); }
// Inverse of fromWinColour. For example, red 255, green 128 and blue 0 give 255 | 128 << 8 =
// 33023, which is 0x0080FF.
qint64 toWinColour(const QColor &c) { return qint64(c.red()) | qint64(c.green()) << 8 | qint64(c.blue()) << 16; }

// Runs fn through LogGuarded under this class's name and the given method label, so each handler
// logs under a fixed pair of names.
template <class Fn>
void guarded(const char *method, Fn &&fn)
{
    LogGuarded("TFMailSigned", method, std::forward<Fn>(fn));
}

} // namespace

TFMailSigned::TFMailSigned(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TFMailSigned"));
    setWindowTitle(T(500, "签名管理"));
    // Smaller than the main window at its first size, which it opens over.
    resize(960, 640);
    buildUi();
}

TFMailSigned::~TFMailSigned() = default;

void TFMailSigned::buildUi()
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(6, 6, 6, 6);
    auto *split = new QSplitter(Qt::Horizontal, this);
    root->addWidget(split, 1);
    // A way out on the window itself, not only the title bar's.
    auto *closeBox = new QDialogButtonBox(this);
    QPushButton *close = closeBox->addButton(T(539, "关闭"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("BtnClose"));
    close->setAutoDefault(false);
    connect(closeBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    root->addWidget(closeBox);

    m_accounts = new QTreeWidget(split);
    m_accounts->setObjectName(QStringLiteral("ListUser"));
    m_accounts->setHeaderLabels({T(501, "邮箱显示名称")});
    m_accounts->setRootIsDecorated(false);
    m_accounts->setMinimumWidth(150);
    // While m_filling is set, the list is being refilled by code, so selection changes then must
    // not load an account. Only later changes reach loadAccount.
    connect(m_accounts, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) {
        if (item && !m_filling)
            guarded("GetSigned", [&] { loadAccount(item->data(0, Qt::UserRole).toInt()); });
    });

    auto *right = new QWidget(split);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);

    // Per-account defaults: three default signatures, then the compose window's font.
    auto *defaults = new QGroupBox(right);
    auto *grid = new QGridLayout(defaults);
    const char *checkTexts[] = {"新建邮件时签名", "回复邮件时签名", "转发邮件时签名"};
    for (int i = 0; i < 3; ++i) {
        m_chk[i] = new QCheckBox(T(502 + i, checkTexts[i]), defaults);
        m_chk[i]->setObjectName(QStringLiteral("Chk") + QLatin1String(kDefaultColumns[i]));
        m_choose[i] = new QComboBox(defaults);
        m_choose[i]->setObjectName(QStringLiteral("Cmb") + QLatin1String(kDefaultColumns[i]));
        m_choose[i]->setMinimumContentsLength(16);
        grid->addWidget(m_chk[i], i, 0);
        grid->addWidget(m_choose[i], i, 1, 1, 3);
        const char *check = kCheckColumns[i];
        const char *column = kDefaultColumns[i];
        // toggled also fires on the setChecked calls in loadAccount; those run under m_filling, so
        // storeDefault drops them. activated, used for the combo boxes, fires only on a user's
        // choice.
        connect(m_chk[i], &QCheckBox::toggled, this, [this, check](bool on) { storeDefault(check, on ? 1 : 0); });
        QComboBox *box = m_choose[i];
        connect(box, &QComboBox::activated, this, [this, box, column] { storeDefault(column, box->currentData()); });
    }
    auto *compose = new QLabel(T(505, "写邮件"), defaults);
    QFont bold = compose->font();
    bold.setBold(true);
    compose->setFont(bold);
    grid->addWidget(compose, 3, 0, 1, 4);
    m_fontName = new QComboBox(defaults);
    m_fontName->setObjectName(QStringLiteral("CmbFontName"));
    m_fontName->addItem(QString());
    m_fontName->addItems(QFontDatabase::families());
    m_fontName->setMinimumContentsLength(12);
    m_fontName->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_fontSize = new QComboBox(defaults);
    m_fontSize->setObjectName(QStringLiteral("CmbFontSize"));
    m_fontSize->addItem(QString());
    for (const char *s : kSizes)
        m_fontSize->addItem(QLatin1String(s));
    m_fontColor = new QPushButton(defaults);
    m_fontColor->setObjectName(QStringLiteral("BtnFontColor"));
    m_fontColor->setMinimumWidth(90);
    auto *fontRow = new QHBoxLayout;
    // Each tuple pairs a text key and its default with the widget that the label becomes buddy of,
    // so the label's mnemonic focuses that widget.
    for (auto [key, def, w] : {std::tuple{506, "默认字体", static_cast<QWidget *>(m_fontName)},
                               std::tuple{507, "默认字号", static_cast<QWidget *>(m_fontSize)},
                               std::tuple{508, "默认颜色", static_cast<QWidget *>(m_fontColor)}}) {
        auto *label = new QLabel(T(key, def), defaults);
        label->setBuddy(w);
        fontRow->addWidget(label);
        fontRow->addWidget(w);
        fontRow->addSpacing(12);
    }
    fontRow->addStretch(1);
    grid->addLayout(fontRow, 4, 0, 1, 4);
    grid->setColumnStretch(3, 1);
    // Choosing the blank first entry stores an invalid QVariant instead of an empty string, so "no
    // default font" differs from a named font.
    connect(m_fontName, &QComboBox::activated, this, [this] {
        storeDefault("fontname", m_fontName->currentText().isEmpty() ? QVariant() : QVariant(m_fontName->currentText()));
    });
    connect(m_fontSize, &QComboBox::activated, this, [this] {
        storeDefault("fontsize", m_fontSize->currentText().isEmpty() ? QVariant() : QVariant(m_fontSize->currentText()));
    });
    connect(m_fontColor, &QPushButton::clicked, this, [this] { guarded("SaveSetSigned", [&] { pickColour(); }); });
    rightLayout->addWidget(defaults);

    m_bar = new QToolBar(right);
    m_bar->setObjectName(QStringLiteral("BarSigned"));
    m_bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    const struct
    {
        const char *name, *theme;
        int key;
        const char *def;
        QKeySequence keys;
        int tag;
    } buttons[] = {
        {"BtnNewSigned", "document-new", 510, "新建签名", QKeySequence::New, 1},
        {"BtnRenameSigned", "edit-rename", 511, "重命名签名", QKeySequence(Qt::Key_F2), 2},
        {"BtnDelSigned", "edit-delete", 512, "删除签名", QKeySequence(), 3},
        {"BtnSaveSigned", "document-save", 513, "保存签名", QKeySequence::Save, 4},
    };
    for (const auto &b : buttons) {
        QAction *a = m_bar->addAction(QIcon::fromTheme(QLatin1String(b.theme)), T(b.key, b.def));
        a->setObjectName(QLatin1String(b.name));
        if (!b.keys.isEmpty()) {
            a->setShortcut(b.keys);
            // WindowShortcut lets the keys work anywhere in this dialog, not only while the
            // toolbar has focus.
            a->setShortcutContext(Qt::WindowShortcut);
        }
        const int tag = b.tag;
        // Tags 1 to 3 open the name dialog in BtnSetSignedClick; tag 4 saves directly without any
        // dialog.
        connect(a, &QAction::triggered, this, [this, tag] {
            if (tag == 4)
                saveSignature();
            else
                BtnSetSignedClick(tag);
        });
    }
    rightLayout->addWidget(m_bar);

    auto *lower = new QSplitter(Qt::Horizontal, right);
    m_signatures = new QTreeWidget(lower);
    m_signatures->setObjectName(QStringLiteral("ListSigned"));
    m_signatures->setHeaderLabels({T(509, "签名名称")});
    m_signatures->setRootIsDecorated(false);
    m_signatures->setMinimumWidth(130);
    connect(m_signatures, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) {
        if (item && !m_filling)
            guarded("GetSignedHtml", [&] { showSignature(); });
    });
    // A double-click renames, the same as tag 2 on the toolbar.
    connect(m_signatures, &QTreeWidget::itemDoubleClicked, this, [this] { BtnSetSignedClick(2); });

    m_edit = new TFrameHtmlEdit(lower);
    m_edit->setFromHandle(this);
    m_edit->setPictureButtonVisible(true);
    // A pending one-shot action runs first. It is moved out and cleared before the call, so it
    // runs once and may itself set a new m_afterLoad without being overwritten.
    connect(m_edit, &TFrameHtmlEdit::loaded, this, [this](bool) {
        if (m_afterLoad) {
            auto next = std::move(m_afterLoad);
            m_afterLoad = nullptr;
            next();
        }
        m_shown = true;
        emit shown();
    });
    lower->addWidget(m_signatures);
    lower->addWidget(m_edit);
    lower->setStretchFactor(1, 1);
    lower->setSizes({150, 630});
    rightLayout->addWidget(lower, 1);

    split->addWidget(m_accounts);
    split->addWidget(right);
    split->setStretchFactor(1, 1);
    split->setSizes({180, 780});
}

void TFMailSigned::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Only the first show loads data; later shows keep the current account and selection.
    if (!m_firstShow)
        return;
    m_firstShow = false;
    guarded("FormShow", [&] {
        loadAccounts();
        loadChoosers();
    });
    // The account is loaded once the window is up.
    QTimer::singleShot(100, this, [this] {
        guarded("FormShow", [&] {
            // loadAccounts selects the first item under m_filling, which suppresses the load in
            // currentItemChanged, so this is where the first account is loaded. With no accounts,
            // nothing loads and m_popId stays 0.
            if (QTreeWidgetItem *item = m_accounts->currentItem())
                loadAccount(item->data(0, Qt::UserRole).toInt());
        });
    });
}

// Lists accounts with Status 0 in SortID order. The shown text falls back to the address when the
// trimmed display name is blank. The account id is kept in UserRole for loadAccount.
void TFMailSigned::loadAccounts()
{
    m_filling = true;
    m_accounts->clear();
    mt::db::Connection conn;
    const mt::db::Result r = conn.exec(
        QStringLiteral("SELECT \"Userid\", \"Dispname\", \"EmailAddr\" FROM emailuser WHERE \"Status\" = 0 ORDER BY \"SortID\", \"Userid\""));
    for (int i = 0; i < r.rowCount(); ++i) {
        QString text = TrimText(r.text(i, QStringLiteral("Dispname")));
        if (text.isEmpty())
            text = TrimText(r.text(i, QStringLiteral("EmailAddr")));
        auto *item = new QTreeWidgetItem(m_accounts, {text});
        item->setData(0, Qt::UserRole, int(r.toInt(i, QStringLiteral("Userid"))));
        item->setToolTip(0, r.text(i, QStringLiteral("EmailAddr")));
    }
    if (m_accounts->topLevelItemCount() > 0)
        m_accounts->setCurrentItem(m_accounts->topLevelItem(0));
    m_filling = false;
}

// Refills all three choosers with every mailsigend row ordered by sid, not filtered by account,
// behind a blank entry meaning no default. Each box keeps its current sid when it is still listed
// and otherwise falls back to the blank entry. It is rerun after add, rename and delete so the
// names stay current.
void TFMailSigned::loadChoosers()
{
    mt::db::Connection conn;
    const mt::db::Result r = conn.exec(QStringLiteral("SELECT sid, name FROM mailsigend ORDER BY sid"));
    for (QComboBox *box : m_choose) {
        const QVariant keep = box->currentData();
        box->clear();
        box->addItem(QString(), QVariant());
        for (int i = 0; i < r.rowCount(); ++i)
            box->addItem(r.text(i, QStringLiteral("name")), int(r.toInt(i, QStringLiteral("sid"))));
        const int at = box->findData(keep);
        box->setCurrentIndex(at < 0 ? 0 : at);
    }
}

// Makes popId current and shows the account's defaults row with the lowest stid. m_stid becomes 0
// when no row comes back, which makes storeDefault ignore every change.
void TFMailSigned::loadAccount(int popId)
{
    m_popId = popId;
    mt::db::Connection conn;
    // The first view of an account gives it its defaults row, holding only the account.
    conn.exec(QStringLiteral("INSERT INTO mailsetsigend (popid) SELECT $1 WHERE NOT EXISTS "
                             "(SELECT 1 FROM mailsetsigend WHERE popid = $1)"),
              {popId});
    const mt::db::Result r =
        conn.exec(QStringLiteral("SELECT * FROM mailsetsigend WHERE popid = $1 ORDER BY stid LIMIT 1"), {popId});
    // Widgets are set under m_filling so that their signals don't write back what was just read.
    m_filling = true;
    m_stid = r.rowCount() ? int(r.toInt(0, QStringLiteral("stid"))) : 0;
    for (int i = 0; i < 3; ++i) {
        // A switch shows on only when its column holds exactly 1; NULL or any other value shows it
        // unchecked.
        m_chk[i]->setChecked(r.rowCount() && r.toInt(0, QLatin1String(kCheckColumns[i])) == 1);
        QComboBox *box = m_choose[i];
        const QString column = QLatin1String(kDefaultColumns[i]);
        if (!r.rowCount() || r.isNull(0, column)) {
            box->setCurrentIndex(0);
            continue;
        }
        const int sid = int(r.toInt(0, column));
        int at = box->findData(sid);
        if (at < 0) {
            // A deleted signature still named here stays visible instead of silently changing.
            box->addItem(QStringLiteral("#%1").arg(sid), sid);
            at = box->count() - 1;
        }
        box->setCurrentIndex(at);
    }
    const QString fontName = r.rowCount() ? r.text(0, QStringLiteral("fontname")) : QString();
    int at = m_fontName->findText(fontName, Qt::MatchFixedString);
    // A stored font that isn't installed here is appended to the list, so it still shows and stays
    // selected. An empty name selects the blank entry 0.
    if (at < 0 && !fontName.isEmpty()) {
        m_fontName->addItem(fontName);
        at = m_fontName->count() - 1;
    }
    m_fontName->setCurrentIndex(qMax(0, at));
    // A stored size not in kSizes makes findText return -1, which qMax turns into the blank entry
    // 0; the same happens when there is no row.
    m_fontSize->setCurrentIndex(qMax(0, m_fontSize->findText(r.rowCount() ? r.text(0, QStringLiteral("fontsize")) : QString())));
    setColourButton(r.rowCount() && !r.isNull(0, QStringLiteral("fontcolor")) ? QVariant(r.toInt(0, QStringLiteral("fontcolor")))
                                                                              : QVariant());
    m_filling = false;
    // Selector 0 focuses the account's first signature.
    loadSignatures(0);
}

// Rebuilds m_list and the list for m_popId under m_filling, so showSignature runs once at the end
// instead of on each item. A selectSid of 0 picks the first row. A nonzero sid that isn't found
// selects nothing, so the editor gets an empty page.
void TFMailSigned::loadSignatures(int selectSid, bool newDocument)
{
    m_filling = true;
    m_signatures->clear();
    m_list.clear();
    mt::db::Connection conn;
    const mt::db::Result r =
        conn.exec(QStringLiteral("SELECT sid, name, fileguid FROM mailsigend WHERE popid = $1 ORDER BY sid"), {m_popId});
    QTreeWidgetItem *select = nullptr;
    for (int i = 0; i < r.rowCount(); ++i) {
        const Signature s{int(r.toInt(i, QStringLiteral("sid"))), r.text(i, QStringLiteral("name")),
                          r.text(i, QStringLiteral("fileguid"))};
        m_list << s;
        auto *item = new QTreeWidgetItem(m_signatures, {s.name});
        item->setData(0, Qt::UserRole, s.sid);
        if (s.sid == selectSid || (!select && selectSid == 0))
            select = item;
    }
    if (select)
        m_signatures->setCurrentItem(select);
    m_filling = false;
    showSignature(newDocument);
}

int TFMailSigned::currentSignature() const
{
    const QTreeWidgetItem *item = m_signatures->currentItem();
    return item ? item->data(0, Qt::UserRole).toInt() : 0;
}

// Decodes the focused signature's file into page through TSignedDecode, and m_shown stays false
// until the editor's loaded signal. With newDocument, a one-shot action replaces the loaded page
// with a new document in Comic Sans MS at size 2 once loading ends.
void TFMailSigned::showSignature(bool newDocument)
{
    m_shown = false;
    QString page;
    const int sid = currentSignature();
    for (const Signature &s : m_list) {
        if (s.sid != sid)
            continue;
        TSignedDecode decode;
        decode.GetSigendHtml(QString::number(m_popId), s.fileGuid, page);
    }
    // A signature without its file shows an empty editor.
    if (page.isEmpty())
        page = mt::compose::NewEditFile(QString());
    if (newDocument)
        m_afterLoad = [this] { m_edit->HtmlNewDoc(QStringLiteral("Comic Sans MS"), 2); };
    m_edit->loadFile(page);
}

// Writes one defaults column at once. It is dropped while m_filling is set or when the account has
// no defaults row (m_stid <= 0).
void TFMailSigned::storeDefault(const char *column, const QVariant &value)
{
    if (m_filling || m_stid <= 0)
        return;
    guarded("SaveSetSigned", [&] {
        // column is one of this form's fixed names, never outside text.
        mt::db::Connection conn;
        conn.exec(QStringLiteral("UPDATE mailsetsigend SET %1 = $1 WHERE stid = $2").arg(QLatin1String(column)),
                  {value, m_stid});
    });
}

// Takes a stored 0x00BBGGRR value, or an invalid QVariant for no colour, which shows a black
// swatch and empty text. The value is kept in the dynamic property winColour, where pickColour
// starts from it.
void TFMailSigned::setColourButton(const QVariant &winColour)
{
    const QColor c = winColour.isValid() ? fromWinColour(winColour.toLongLong()) : QColor(Qt::black);
    QPixmap swatch(28, 14);
    swatch.fill(c);
    m_fontColor->setIcon(QIcon(swatch));
    m_fontColor->setText(winColour.isValid() ? c.name() : QString());
    m_fontColor->setProperty("winColour", winColour);
}

void TFMailSigned::pickColour()
{
    const QVariant was = m_fontColor->property("winColour");
    const QColor c = QColorDialog::getColor(was.isValid() ? fromWinColour(was.toLongLong()) : QColor(Qt::black), this,
                                            T(508, "默认颜色"));
    // Cancelling the colour dialog returns an invalid colour and leaves everything unchanged.
    if (!c.isValid())
        return;
    setColourButton(toWinColour(c));
    storeDefault("fontcolor", toWinColour(c));
}

void TFMailSigned::notice(const QString &text, int picture)
{
    GetShowAlert(T(514, "邮件签名"), text, 0, QString(), picture);
}

// Inserts a row for the current account with a fresh file guid and reads the new sid from
// RETURNING. It returns false only when no account is current.
bool TFMailSigned::addSignature(const QString &name)
{
    if (m_popId <= 0)
        return false;
    mt::db::Connection conn;
    const mt::db::Result r = conn.exec(
        QStringLiteral("INSERT INTO mailsigend (popid, name, fileguid) VALUES ($1, $2, $3) RETURNING sid"),
        {m_popId, name, mt::compose::NewSignatureGuid()});
    const int sid = int(r.toInt(0, QStringLiteral("sid")));
    notice(T(515, "成功添加") + QLatin1Char(' ') + name);
    loadChoosers();
    // Shown as a new document in the default font; the file is written only by a save.
    loadSignatures(sid, true);
    return true;
}

// Renames in the database, then patches m_list and the list item in place. Calling loadSignatures
// instead would rerun showSignature and reload the editor, dropping unsaved edits. It returns
// false when no signature is focused.
bool TFMailSigned::renameSignature(const QString &name)
{
    const int sid = currentSignature();
    if (sid <= 0)
        return false;
    mt::db::Connection conn;
    conn.exec(QStringLiteral("UPDATE mailsigend SET name = $1 WHERE sid = $2"), {name, sid});
    notice(T(516, "成功修改") + QLatin1Char(' ') + name);
    for (Signature &s : m_list)
        if (s.sid == sid)
            s.name = name;
    if (QTreeWidgetItem *item = m_signatures->currentItem())
        item->setText(0, name);
    loadChoosers();
    return true;
}

bool TFMailSigned::deleteSignature()
{
    const int sid = currentSignature();
    if (sid <= 0)
        return false;
    mt::db::Connection conn;
    // The file stays on disk; defaults that named the signature keep its sid.
    conn.exec(QStringLiteral("DELETE FROM mailsigend WHERE sid = $1"), {sid});
    notice(T(517, "成功删除"));
    loadChoosers();
    // After the deletion, the first remaining signature is focused and shown.
    loadSignatures(0);
    return true;
}

// Tag 1 is new, 2 is rename and 3 is delete. New needs a current account; the other two need a
// focused signature. The title key is 509 + tag, for example 511 for rename. Rename and delete
// prefill the current name; delete shows it read-only, so accepting the dialog confirms.
// Exceptions are logged with the tag.
void TFMailSigned::BtnSetSignedClick(int tag)
{
    try {
        if (tag != 1 && currentSignature() <= 0)
            return;
        if (tag == 1 && m_popId <= 0)
            return;
        const char *texts[] = {"", "新建签名", "重命名签名", "删除签名"};
        TFSetBoxName dlg(this);
        dlg.setWindowTitle(T(509 + tag, texts[tag]));
        if (tag != 1 && m_signatures->currentItem())
            dlg.SetName(m_signatures->currentItem()->text(0));
        dlg.SetNameReadOnly(tag == 3);
        if (dlg.exec() != QDialog::Accepted)
            return;
        if (tag == 1)
            addSignature(dlg.Name());
        else if (tag == 2)
            renameSignature(dlg.Name());
        else
            deleteSignature();
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFMailOptions BtnSetSignedClick -- %1 --").arg(tag) + QString::fromUtf8(e.what()));
    }
}

void TFMailSigned::saveSignature(std::function<void(bool)> done)
{
    // Reports the result by notice, then the done callback, then saveFinished, in that order. The
    // paths after the sid check report through it.
    const auto finish = [this, done](bool ok, const QString &error) {
        if (ok) {
            notice(T(518, "保存成功"));
        } else {
            wLog(QStringLiteral("TFMailOptions.BtnSignedClick -- ") + error);
            notice(T(519, "保存失败") + error, 2);
        }
        if (done)
            done(ok);
        emit saveFinished(ok);
    };
    const int sid = currentSignature();
    QString fileGuid;
    for (const Signature &s : m_list)
        if (s.sid == sid)
            fileGuid = s.fileGuid;
    if (sid <= 0)
        return;
    if (!m_edit->isReady()) {
        finish(false, QStringLiteral("the editor has not loaded the signature yet"));
        return;
    }
    const QString path = mt::compose::SignatureFilePath(QString::number(m_popId), fileGuid);
    // An empty path means the stored guid isn't accepted as a signature file name.
    if (path.isEmpty()) {
        finish(false, QStringLiteral("not a signature file name: \"%1\"").arg(fileGuid));
        return;
    }
    // source() answers asynchronously; QPointer lets the callback return quietly if the dialog has
    // been destroyed by then. Only the document body is written, and the modified flag is cleared
    // only when the write succeeds.
    QPointer<TFMailSigned> self(this);
    m_edit->source([self, path, finish](const QString &source) {
        if (!self)
            return;
        try {
            QString error;
            const bool ok = mt::compose::WriteHtmlResource(path, BodyOfDocument(source), &error);
            if (ok)
                self->m_edit->setModified(false);
            finish(ok, error);
        } catch (const std::exception &e) {
            finish(false, QString::fromUtf8(e.what()));
        }
    });
}
