// Qt's own dialogs speak the program's language: message-box buttons and the file dialog
// in Chinese, from the system's Qt translations that every program with a window loads
// (the test programs load them the same way). Pictures of both go to tests/artifacts.
#include "tests/support/TimeScale.h"
#include "Public/gui/QtTranslations.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Builds a path under the build directory's tests/artifacts, creating the directory first; mkpath
// also succeeds when it already exists.
QString Artefact(const QString &name)
{
    const QString dir = QStringLiteral(MT_BUILD_DIR) + QStringLiteral("/tests/artifacts");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

// Collects the non-empty texts of all buttons anywhere below w, nested ones included; buttons
// without text, such as icon-only tool buttons, are skipped.
QStringList ButtonTexts(const QWidget *w)
{
    QStringList out;
    for (const QAbstractButton *b : w->findChildren<QAbstractButton *>())
        if (!b->text().isEmpty())
            out << b->text();
    return out;
}

} // namespace

TEST(QtLanguage, MessageBoxAndFileDialogButtonsAreChinese)
{
    // Installed once more: a second installation changes nothing.
    ASSERT_TRUE(mt::gui::LoadQtTranslations(qApp)) << "Debian's qt6-translations-l10n is missing";

    QMessageBox box(QMessageBox::Question, QStringLiteral("邮件关闭提示"), QStringLiteral("是否保存邮件？"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    box.show();
    // The box must be on screen before its buttons are checked and grabbed; the wait is scaled for
    // slow test machines.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box, mt::test::scaledMs(5000)));
    // startsWith allows for any accelerator or suffix the translation adds after the word.
    EXPECT_TRUE(box.button(QMessageBox::Yes)->text().startsWith(QStringLiteral("是")));
    EXPECT_TRUE(box.button(QMessageBox::No)->text().startsWith(QStringLiteral("否")));
    EXPECT_TRUE(box.button(QMessageBox::Cancel)->text().startsWith(QStringLiteral("取消")));
    EXPECT_TRUE(box.grab().save(Artefact(QStringLiteral("qt_language_message_box.png"))));

    QMessageBox ok(QMessageBox::Warning, QStringLiteral("提示"), QStringLiteral("确定与取消"), QMessageBox::Ok | QMessageBox::Cancel);
    // Checked without showing the box: the standard buttons already carry the translated text.
    EXPECT_TRUE(ok.button(QMessageBox::Ok)->text().startsWith(QStringLiteral("确定"))) << ok.button(QMessageBox::Ok)->text().toStdString();

    QTemporaryDir dir;
    QFileDialog files(nullptr, QStringLiteral("附件"), dir.path(), QStringLiteral("All(*.*)"));
    // Uses Qt's own widget dialog, whose buttons findChildren can reach, instead of a platform
    // dialog.
    files.setOption(QFileDialog::DontUseNativeDialog);
    files.setFileMode(QFileDialog::ExistingFiles);
    files.resize(760, 480);
    files.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&files, mt::test::scaledMs(5000)));
    const QStringList texts = ButtonTexts(&files);
    // Either form of the Open text is accepted, with or without its accelerator marker.
    EXPECT_TRUE(texts.contains(QStringLiteral("打开(&O)")) || texts.contains(QStringLiteral("打开"))) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("取消"))) << texts.join('|').toStdString();
    EXPECT_FALSE(texts.contains(QStringLiteral("&Open")) || texts.contains(QStringLiteral("Cancel")));
    EXPECT_TRUE(files.grab().save(Artefact(QStringLiteral("qt_language_file_dialog.png"))));

    QColorDialog colours;
    colours.setOption(QColorDialog::DontUseNativeDialog);
    // The colour dialog is only checked for having no untranslated Cancel.
    EXPECT_FALSE(ButtonTexts(&colours).contains(QStringLiteral("Cancel")));
}
