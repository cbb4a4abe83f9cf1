#pragma once
// The update flow without its window: fetch the list, compare the program folder with it,
// download what changed, close the client, install, start the client again; one automatic
// retry after a failed run. Runs on a worker thread of its own; what it asks or shows goes
// to the window through blocking signals, its log lines and progress through queued ones.
#include "updater/SevenZip.h"
#include "updater/UpdateList.h"
#include "updater/UpkeepConfig.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

namespace upkeep {

class Fetcher;

class UpdateFlow : public QObject
{
    Q_OBJECT
public:
    enum Outcome { Updated = 0, Failed = 1, Refused = 2, Quit = 3 };
    Q_ENUM(Outcome)

    UpdateFlow(const UpkeepConfig &config, const QString &verXml, const QByteArray &key, const QString &keyError,
               const QString &ownFileName);
    ~UpdateFlow() override;

    // The whole flow (runs and the retry); call on the worker thread.
    Outcome run();

    // From any thread: the user quit; transfers and extraction end at once.
    void quit();
    bool quitting() const { return m_quit; }

    // The update flow's counters (for the window and tests).
    int erroCount() const { return m_erroCount; }

signals:
    void logLine(const QString &text);
    void progress(qint64 position, qint64 maximum);
    // Connected blocking: the window answers before the flow goes on.
    void askCloseHost(bool *yes);
    void showBox(int icon, const QString &caption, const QString &text);

private:
    enum class RunResult { Done, Error, Refused, Unexpected, Quit };
    RunResult runOnce();
    void AddLog(const QString &text);
    // rarToFile: one package checked and extracted beside its target folder; the row's file
    // in it must have the row's FileMD5.
    bool rarToFile(const QString &package, const QString &targetDir, const UpdateRow &row, SevenZip::Staged *staged,
                   QString *errorText);
    bool fetchList(QByteArray *packet);
    // Closes the client of this folder (asking first); false when the user said no.
    bool closeHost();
    void waitForDecoder();
    void restartHost();
    void UpdateFB();
    void sleepMs(int ms);

    UpkeepConfig m_config;
    QString m_verXml;
    QByteArray m_key;
    QString m_keyError;
    QString m_ownFileName;
    QString m_updateDir;
    std::unique_ptr<Fetcher> m_fetcher;
    std::unique_ptr<SevenZip> m_zip;

    int m_erroCount = 0;
    bool m_TryUpdateSum = false;
    QString m_httpstring;  // the base that served the list: HTTPS, or the configured HTTP one
    int m_DownIndex = 0;
    std::atomic<bool> m_quit{false};
    bool m_fbFailed = false;
    bool m_hostClosed = false;  // this run closed the client
};

} // namespace upkeep
