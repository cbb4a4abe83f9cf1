#pragma once
// When and from where one tracked mail (or one recipient of a group mail) was opened:
// open time, masked address, location.
#include "plugins/glance/TrackService.h"

class TFShowOneMailTrack : public TFTrackView
{
    Q_OBJECT
public:
    explicit TFShowOneMailTrack(QWidget *parent = nullptr);
    QString ImageGuid;

protected:
    void GetMailTrack() override;
    void QueryDone(const QByteArray &body, const QString &error) override;
};
