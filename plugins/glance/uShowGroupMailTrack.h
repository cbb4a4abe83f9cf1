#pragma once
// Opens of a group mail per recipient: contact, last opened, number of opens; a double
// click shows the single view of that recipient.
#include "plugins/glance/TrackService.h"

class TFShowOneMailTrack;

class TFShowGroupMailTrack : public TFTrackView
{
    Q_OBJECT
public:
    explicit TFShowGroupMailTrack(QWidget *parent = nullptr);
    qint64 MailsId = 0;
    QString ImageGuid;

signals:
    // A single view for one recipient is about to open (tests follow it).
    void singleViewOpening(TFShowOneMailTrack *view);

protected:
    void GetMailTrack() override;
    void QueryDone(const QByteArray &body, const QString &error) override;
    // Recipients of the mailing with their opens counted from the answer.
    void GetGroupLink(const std::vector<TrackOpen> &opens);
    void CellDblClick(int row);
};
