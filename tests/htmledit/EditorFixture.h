#pragma once
// An editor frame in a throwaway program folder, with a document loaded from
// Temp/Edit/<guid>/temp.html as the compose window does it.
#include "Public/htmledit/HtmlEdit.h"
#include "Public/core/uQvunit.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace mt::test::htmledit {

class EditorFixture : public ::testing::Test
{
protected:
    QTemporaryDir program;
    std::unique_ptr<TFrameHtmlEdit> frame;

    void SetUp() override { SetExePathForTesting(program.path()); }
    void TearDown() override
    {
        frame.reset();
        SetExePathForTesting(QString());
    }

    QString programPath(const QString &rel) const { return QDir(program.path()).filePath(rel); }

    // Writes the document and loads it; true once the page can be edited.
    bool open(const QString &body, const QString &head = QStringLiteral("<meta charset=\"UTF-8\">"))
    {
        const QString doc = programPath(QStringLiteral("Temp/Edit/") + NewGuidPlain() + QStringLiteral("/temp.html"));
        const QString html = QStringLiteral("<html><head>%1</head><body>%2</body></html>").arg(head, body);
        if (!writeFile(doc, html.toUtf8()))
            return false;
        frame = std::make_unique<TFrameHtmlEdit>();
        frame->resize(760, 420);
        frame->show();
        QSignalSpy spy(frame.get(), &TFrameHtmlEdit::loaded);
        frame->loadFile(doc);
        return (spy.count() > 0 || spy.wait(mt::test::scaledMs(30000))) && spy.at(0).at(0).toBool() && frame->isReady();
    }

    // Runs script in the bridge's world and waits for its result.
    QVariant js(const QString &script)
    {
        auto result = std::make_shared<std::optional<QVariant>>();
        frame->view()->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                                             [result](const QVariant &v) { *result = v; });
        pumpUntil([result] { return result->has_value(); }, 10000);
        return result->value_or(QVariant());
    }

    // Selects the contents of the element with this id (or puts the caret at its end).
    void select(const QString &id, bool collapseToEnd = false)
    {
        js(QStringLiteral("(function(){var r=document.createRange();r.selectNodeContents(document.getElementById('%1'));"
                          "%2var s=document.getSelection();s.removeAllRanges();s.addRange(r);return true;})()")
               .arg(id, collapseToEnd ? QStringLiteral("r.collapse(false);") : QString()));
    }

    // The markup between <body> and </body> of the editor's source.
    QString body()
    {
        const QString src = frame->sourceSync();
        const int open = src.indexOf(QStringLiteral("<body"));
        const int start = src.indexOf(u'>', open) + 1;
        const int end = src.lastIndexOf(QStringLiteral("</body>"));
        return open < 0 || end < start ? QString() : src.mid(start, end - start);
    }

    QStringList storedPictures() const
    {
        return QDir(programPath(QStringLiteral("Temp/Img"))).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
    }
};

} // namespace mt::test::htmledit
